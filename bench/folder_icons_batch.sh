#!/usr/bin/env bash
# Batch apply and batch restore of 1,000 folders against the least file-system work for the
# same result, measured in the same run. $1 is the build folder.
set -euo pipefail
build="$1"
[ -x "$build/bin/bench_folder_icons" ] || { echo "missing $build/bin/bench_folder_icons"; exit 1; }
"$build/bin/bench_folder_icons" 1000 3
