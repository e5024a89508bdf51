#!/usr/bin/env bash
# Background removal of a 1024x1024 photo (the astronaut from python3-skimage, scaled up) through
# the remove_background command beside a bare ONNX Runtime Run of the same served model on the same
# input, in one run; first call beside the second, with the peak memory of each process.
# Goals: the command within 1.2x of the bare Run, the first call within 1.5x of the second.
set -euo pipefail
build="$1"
bin="$build/bin/bench_matting"
model="$build/model_service/files/birefnet-lite-v1.onnx"
[ -x "$bin" ] || { echo "missing $bin"; exit 1; }
[ -f "$model" ] || { echo "missing $model"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/matting-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/photo.png" <<'PY'
import sys
from skimage import data, io, transform, util
io.imsave(sys.argv[1], util.img_as_ubyte(transform.resize(data.astronaut(), (1024, 1024))))
PY
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
cmd="$("$bin" command "$work/photo.png")"
bare="$("$bin" bare "$model" "$work/photo.png")"
echo "$cmd"
echo "$bare"
c1=$(sed -E 's/^command: first ([0-9]+) ms.*/\1/' <<<"$cmd")
c2=$(sed -E 's/^command: first [0-9]+ ms, second ([0-9]+) ms.*/\1/' <<<"$cmd")
b2=$(sed -E 's/^bare Run [^:]*: first [0-9]+ ms, second ([0-9]+) ms.*/\1/' <<<"$bare")
awk -v c1="$c1" -v c2="$c2" -v b2="$b2" 'BEGIN {
  printf "command second / bare second: %.2fx (goal 1.2x)\n", c2 / b2
  printf "command first / second: %.2fx (goal 1.5x)\n", c1 / c2
  printf "goal: background removal second call / bare Run: %.2fx (<= 1.2x) %s\n", c2 / b2, c2 / b2 <= 1.2 ? "met" : "MISSED"
  printf "goal: background removal first call / second: %.2fx (<= 1.5x) %s\n", c1 / c2, c1 / c2 <= 1.5 ? "met" : "MISSED" }'
