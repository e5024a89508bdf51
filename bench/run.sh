#!/usr/bin/env bash
# Runs every benchmark script in this folder (each bench/*.sh other than this one) against the
# build folder given as $1. To add a benchmark, add a script here; do not add lines to this file.
# Each script prints its own figures, side by side with its peer or limit from the same run, and
# one "goal: <figure>: <value>x (<op> <limit>x) met|MISSED" line per goal; the run ends with those
# lines gathered, so every goal of the run can be read in one place. With BENCH_QUICK=1 each
# script runs once on tiny inputs (the tests do so): its figures mean nothing then, but a
# benchmark that fails still fails the run.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script" .sh)"
  bash "$script" "$build" 2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "benchmark $(basename "$script") failed"; status=1; }
done
echo "== goals (load at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
grep -E '^ *goal: ' "$log" | sed -E 's/^ +//'
echo "$(grep -cE '^ *goal: .* met$' "$log") met, $(grep -cE '^ *goal: .* MISSED$' "$log") missed"
exit $status
