#!/usr/bin/env bash
# Batch apply and batch restore of 100, 1,000 and 5,000 folders against the same files written
# through the layer and as plain POSIX calls, measured in the same run. $1 is the build folder.
set -euo pipefail
build="$1"
[ -x "$build/bin/bench_folder_icons" ] || { echo "missing $build/bin/bench_folder_icons"; exit 1; }
# BENCH_QUICK=1: one round of a few folders, to show that the benchmark runs.
if [ "${BENCH_QUICK:-}" = 1 ]; then
  "$build/bin/bench_folder_icons" 10 1
else
  "$build/bin/bench_folder_icons" "${FOLDER_BENCH_COUNTS:-100,1000,5000}" 3
fi
