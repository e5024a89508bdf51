#!/usr/bin/env bash
# Vault lock and unlock of four folder shapes beside the durable tar|age sequences, in one run.
# $1 is the build folder. VAULT_BENCH_SHAPES picks shapes (small,many,large,mixed), VAULT_BENCH_RUNS
# the runs. The data sets are made in a temporary folder and removed afterwards.
set -euo pipefail
build="$1"
bin="$build/bin/bench_vault_lock"
[ -x "$bin" ] || { echo "missing $bin"; exit 1; }
command -v age >/dev/null || { echo "age is not installed (tools/bootstrap.sh installs it)"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vault-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# BENCH_QUICK=1: one run of the small shape, to show that the benchmark runs.
if [ "${BENCH_QUICK:-}" = 1 ]; then
  "$bin" "$work" 1 small
else
  "$bin" "$work" "${VAULT_BENCH_RUNS:-3}" "${VAULT_BENCH_SHAPES:-small,many,large,mixed}"
fi
