#!/usr/bin/env bash
# Runs every benchmark script in this folder (each bench/*.sh other than this one) against the
# build folder given as $1. To add a benchmark, add a script here; do not add lines to this file.
# Each script prints its own figures, side by side with its peer or limit from the same run.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
status=0
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script" .sh)"
  bash "$script" "$build" || { echo "benchmark $(basename "$script") failed"; status=1; }
done
exit $status
