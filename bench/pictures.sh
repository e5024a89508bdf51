#!/usr/bin/env bash
# Crafted pictures (small files that declare huge pictures or ask for much work, made afresh by
# bench/crafted_pictures.py) and ordinary ones, each down every road of the program that takes it:
# the ICO maker, background removal, a cursor's frames, a folder's icon (stored, then drawn by the
# stand-in Explorer), the lock file's picture (ICO files only, these two) and the rebuild of a
# cursor and an animated cursor from their stored source picture (PNG and JPEG only). Each cell is one
# process (bench_pictures), so its peak is its own: the resident memory the road added, and the
# time it took, refused or not. Goal: no cell above +600 MiB or 3 s; every ordinary picture taken
# on every road. A cell runs under an address-space cap of 4 GiB and 30 s, so that a picture the
# program cannot bound does not take the shared machine with it; such a cell shows what stopped
# it. $1 is the build folder. With BENCH_QUICK=1, a check that the bench runs: one crafted and one
# ordinary picture, one road each.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
tool="$build/bin/bench_pictures"
[ -x "$tool" ] || { echo "missing $tool"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/pictures-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
max_mib=600 max_s=3 cap_kib=$((4 << 20)) cap_s=30

quick=()
[ "${BENCH_QUICK:-0}" = 1 ] && quick=(quick)
if [ ${#quick[@]} -gt 0 ]; then
  /usr/bin/python3 "$here/crafted_pictures.py" "$work/crafted" tga-rle-16384x8191.tga \
    >"$work/sizes" || exit 1
else
  /usr/bin/python3 "$here/crafted_pictures.py" "$work/crafted" >"$work/sizes" || exit 1
fi
"$tool" ordinary "$work/ordinary" "${quick[@]}" || exit 1

roads_of() {
  if [ ${#quick[@]} -gt 0 ]; then
    case "$1" in *.tga) echo removal ;; *) echo ico ;; esac
    return
  fi
  case "$1" in
    *.ico) echo ico removal cursor folder lock ;;
    *.png | *.jpg) echo ico removal cursor rebuild ;;
    *) echo ico removal cursor ;;
  esac
}
# One cell: "<ok|refused|killed|died> <s> <+MiB> <text>".
cell() {
  local out rc
  out="$( (ulimit -v "$cap_kib"; exec timeout -s KILL "$cap_s" "$tool" "$1" "$2") 2>"$work/err")"
  rc=$?
  if [ -n "$out" ]; then echo "$out"; return; fi
  if [ "$rc" -eq 137 ]; then echo "killed $cap_s 0 past ${cap_s} s"; return; fi
  echo "died 0 0 exit $rc: $(tr '\n' ' ' <"$work/err" | cut -c1-80)"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '  %-44s %9s  %-21s %-21s %-21s %-21s %-21s %-21s\n' picture bytes ico removal cursor folder \
  lock rebuild
goals=() refused_ordinary=0 ordinary_cells=0
for kind in crafted ordinary; do
  for pic in "$work/$kind"/*; do
    name="$(basename "$pic")"
    line="$(printf '  %-44s %9s ' "$name" "$(stat -c %s "$pic")")"
    worst=0 details=()
    for road in ico removal cursor folder lock rebuild; do
      if [[ " $(roads_of "$name") " != *" $road "* ]]; then line+="$(printf ' %-21s' -)"; continue; fi
      read -r status secs mib text <<<"$(cell "$road" "$pic")"
      case "$status" in
        killed) shown="? MiB >$cap_s s !" ;;                       # stopped by the clock
        died) mib=$((cap_kib >> 10)) shown=">$((cap_kib >> 20)) GiB !" ;;  # by the address space
        ok) shown="$mib MiB $secs s" ;;
        *) shown="$mib MiB $secs s r" ;;
      esac
      line+="$(printf ' %-21s' "$shown")"
      [ "$status" != ok ] && details+=("$road: $status ${text:0:100}")
      if [ "$kind" = ordinary ]; then
        ordinary_cells=$((ordinary_cells + 1))
        [ "$status" = ok ] || refused_ordinary=$((refused_ordinary + 1))
      fi
      worst="$(awk -v w="$worst" -v m="$mib" -v s="$secs" -v mm="$max_mib" -v ms="$max_s" \
        'BEGIN { r = m / mm; if (s / ms > r) r = s / ms; printf "%.3f", (r > w ? r : w) }')"
    done
    echo "$line"
    for d in "${details[@]}"; do echo "      $d"; done
    goals+=("$(awk -v n="$name" -v w="$worst" 'BEGIN {
      printf "goal: pictures, %s, worst road against +600 MiB and 3 s: %.2fx (<= 1x) %s", n, w, w <= 1 ? "met" : "MISSED" }')")
  done
done
echo "  (cells: +peak MiB and seconds of the road; r: refused, as it should be for a crafted"
echo "   picture; !: stopped by the cap of $((cap_kib >> 20)) GiB or ${cap_s} s, counted at the cap)"
for g in "${goals[@]}"; do echo "$g"; done
awk -v n="$ordinary_cells" -v bad="$refused_ordinary" 'BEGIN {
  printf "goal: pictures, ordinary pictures taken on every road: %.2fx (>= 1x) %s\n", (n - bad) / n, bad == 0 ? "met" : "MISSED" }'
