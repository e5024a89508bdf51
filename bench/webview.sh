#!/usr/bin/env bash
# Web-view benchmarks: IPC round trip in the page beside a peer page doing the same work; start-up
# time and memory beside an empty WebKitGTK window. $1 is the build folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
for b in Brindlecove bench_empty_webview bench_ipc_peer; do
  [ -x "$build/bin/$b" ] || { echo "missing $build/bin/$b (GUI build needed)"; exit 1; }
done
node "$here/webview_bench.mjs" "$build" ipc
node "$here/webview_bench.mjs" "$build" startup
