#!/usr/bin/env bash
# The ICO maker on a 4000 x 3000 JPEG to the sizes 256, 48, 32, 16, side by side with
# ImageMagick's convert doing the same work in the same run: the JPEG decoded at reduced scale
# (jpeg:size, as the ICO maker does), fitted in 256 x 256 with Lanczos, the centre square cut,
# each size made from it, PNG frames where convert can (-compress Zip). Both are timed as whole
# command-line runs (process start included); the in-process time of the ICO maker, the start of
# the same binary doing nothing, and the floor any libvips program pays (loading libvips and the
# hundred libraries it links, and starting it) are shown as well. $1 is the build folder.
set -euo pipefail
build="$1"
tool="$build/bin/bench_ico_maker"
floor="$build/bin/bench_vips_floor"
convert=/usr/bin/convert   # the real ImageMagick, whatever else is first on PATH
[ -x "$tool" ] || { echo "missing $tool"; exit 1; }
[ -x "$floor" ] || { echo "missing $floor"; exit 1; }
[ -x "$convert" ] || { echo "missing $convert"; exit 1; }
command -v icotool >/dev/null || { echo "missing icotool (icoutils)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The stand-in machine, made by the untimed first run below as a first start of the program
# makes it; every timed run loads it, as the program does at each start.
export BRINDLECOVE_MACHINE="$work/machine"
# BENCH_QUICK=1: one run on a small photo, to show that the benchmark runs.
if [ "${BENCH_QUICK:-}" = 1 ]; then
  photo=(400 300)
  runs=1
else
  photo=(4000 3000)
  runs=7
fi
"$tool" make-jpeg "$work/photo.jpg" "${photo[@]}"

# Wall time of one run of a command, in microseconds.
time_once() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 ))"
}
# "median min max", in seconds, of microsecond figures.
summary() {
  printf '%s\n' "$@" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.4f %.4f %.4f", v[int(NR / 2) + 1] / 1e6, v[1] / 1e6, v[NR] / 1e6 }'
}
# "median s (min-max)" of a summary.
shown() { set -- $1; echo "$1 s ($2-$3)"; }

# 4000 x 3000 fitted in 256 x 256 is 256 x 192; its centre square is 192 x 192. The decoder may
# reduce to no less than twice the fitted size, as the ICO maker's own decoder does.
peer=("$convert" -define jpeg:size=512x384 "$work/photo.jpg" -filter Lanczos -resize 256x256
      -gravity center -extent 192x192 -compress Zip -define icon:auto-resize=256,48,32,16
      "$work/magick.ico")
# One untimed run of each first: the machine is made, and both find their files in the cache.
"$tool" once "$work/photo.jpg" ours.ico >/dev/null
# Written where the page has the ICO maker write, the ICO output folder of the machine's user.
ours_ico="$("$tool" where ours.ico)"
"${peer[@]}" >/dev/null
# The commands take turns, run after run, so that a change in the machine's load falls on all.
t_ours=() t_theirs=() t_start=() t_linked=() t_started=() t_magick=()
for _ in $(seq "$runs"); do
  t_ours+=("$(time_once "$tool" once "$work/photo.jpg" ours.ico)")
  t_theirs+=("$(time_once "${peer[@]}")")
  t_start+=("$(time_once "$tool" start)")
  t_linked+=("$(time_once "$floor")")
  t_started+=("$(time_once "$floor" init)")
  t_magick+=("$(time_once "$convert" -version)")
done
ours=$(summary "${t_ours[@]}")
theirs=$(summary "${t_theirs[@]}")
inproc=$("$tool" loop "$work/photo.jpg" ours.ico "$runs")

frames() { icotool -l "$1" 2>/dev/null | sed -E 's/.*--width=([0-9]+) --height=([0-9]+).*/\1x\2/' | tr '\n' ' '; }
# How each frame is stored: PNG or BMP (DIB).
encodings() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
out = []
for i in range(struct.unpack_from('<H', d, 4)[0]):
    w, _, _, _, _, _, size, off = struct.unpack_from('<BBBBHHII', d, 6 + 16 * i)
    out.append('%d:%s' % (w or 256, 'PNG' if d[off:off + 4] == b'\x89PNG' else 'BMP'))
print(' '.join(out))
PY
}
ours_frames=$(frames "$ours_ico")
magick_frames=$(frames "$work/magick.ico")

echo "create_ico ${photo[0]}x${photo[1]} JPEG -> 256,48,32,16"
echo "  peer: ${peer[*]}"
echo "  median (fastest-slowest) of $runs runs, the commands taking turns"
echo "  create_ico, whole run:  $(shown "$ours")   frames: ${ours_frames}  ($(encodings "$ours_ico"))"
echo "  create_ico, in process: ${inproc} s"
echo "  process start alone (same binary, no work): $(shown "$(summary "${t_start[@]}")")"
echo "  floor: a program that only links libvips: $(shown "$(summary "${t_linked[@]}")"), and starts it: $(shown "$(summary "${t_started[@]}")")"
echo "  ImageMagick convert:    $(shown "$theirs")   frames: ${magick_frames}  ($(encodings "$work/magick.ico"))"
echo "  convert -version (its start alone): $(shown "$(summary "${t_magick[@]}")")"
echo "  (the stand-in machine is made once before the timed runs and loaded by each, as at a program start)"
echo "  (ImageMagick 6 stores only frames of 256 as PNG; the smaller ones it writes as BMP)"
floor_started=$(summary "${t_started[@]}")
awk -v a="${theirs%% *}" -v b="${ours%% *}" -v c="$inproc" -v f="${floor_started%% *}" 'BEGIN {
  printf "  speed-up over convert: whole run %.2fx (goal: at least 1.5x), in process %.2fx\n", a / b, a / c
  # What the goal leaves for the whole run, beside what starting libvips alone takes.
  printf "  the goal needs a whole run of at most %.4f s; starting libvips alone takes %.4f s (%.0f%% of it)\n", a / 1.5, f, 100 * f * 1.5 / a
  printf "goal: create_ico whole run, speed-up over convert: %.2fx (>= 1.5x) %s\n", a / b, (a / b >= 1.5 ? "met" : "MISSED") }'
if [ "$ours_frames" != "$magick_frames" ]; then
  echo "  frame sizes differ"
  exit 1
fi
