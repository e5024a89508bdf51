#!/usr/bin/env bash
# The ICO maker on a 4000 x 3000 JPEG to the sizes 256, 48, 32, 16, side by side with
# ImageMagick's convert doing the same in the same run. Both are timed as whole command-line
# runs (process start included); the in-process time of the ICO maker is shown as well.
# $1 is the build folder.
set -euo pipefail
build="$1"
tool="$build/bin/bench_ico_maker"
convert=/usr/bin/convert   # the real ImageMagick, whatever else is first on PATH
[ -x "$tool" ] || { echo "missing $tool"; exit 1; }
[ -x "$convert" ] || { echo "missing $convert"; exit 1; }
command -v icotool >/dev/null || { echo "missing icotool (icoutils)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tool" make-jpeg "$work/photo.jpg" 4000 3000
runs=7

# Median wall time of a command, in seconds.
median_of() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=("$(( (t1 - t0) / 1000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int(n / 2) + 1 { printf "%.4f", $1 / 1e6 }'
}

ours=$(median_of "$tool" once "$work/photo.jpg" "$work/icons/ours.ico")
theirs=$(median_of "$convert" "$work/photo.jpg" -define icon:auto-resize=256,48,32,16 "$work/magick.ico")
inproc=$("$tool" loop "$work/photo.jpg" "$work/icons/ours.ico" "$runs")

frames() { icotool -l "$1" 2>/dev/null | sed -E 's/.*--width=([0-9]+) --height=([0-9]+).*/\1x\2/' | tr '\n' ' '; }
ours_frames=$(frames "$work/icons/ours.ico")
magick_frames=$(frames "$work/magick.ico")

echo "create_ico 4000x3000 JPEG -> 256,48,32,16 (median of $runs)"
echo "  create_ico, whole run:  ${ours} s   frames: ${ours_frames}"
echo "  create_ico, in process: ${inproc} s"
echo "  ImageMagick convert:    ${theirs} s   frames: ${magick_frames}"
awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "  speed-up over ImageMagick: %.1fx (goal: at least 2x)\n", a / b }'
if [ "$ours_frames" != "$magick_frames" ]; then
  echo "  frame sizes differ"
  exit 1
fi
