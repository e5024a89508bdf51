#!/usr/bin/env bash
# Cursor workshop: the tint preview of a 4000x3000 photo beside the same preview of a 512x512
# picture, in the page of the real program (goal: within 2x). $1 is the build folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
[ -x "$build/bin/Brindlecove" ] || { echo "missing $build/bin/Brindlecove (GUI build needed)"; exit 1; }
node "$here/tint_preview_bench.mjs" "$build"
