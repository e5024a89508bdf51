#!/usr/bin/env bash
# Vault lock and unlock of a 1 GiB folder beside tar|age and cp -a, in one run. $1 is the build
# folder. The data set is made in a temporary folder and removed afterwards.
set -euo pipefail
build="$1"
bin="$build/bin/bench_vault_lock"
[ -x "$bin" ] || { echo "missing $bin"; exit 1; }
command -v age >/dev/null || { echo "age is not installed"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vault-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$bin" "$work" "${VAULT_BENCH_RUNS:-3}"
