#!/usr/bin/env bash
# Gallery: first paint with 1,000 works beside the same page with an empty list, and the
# context-menu configuration rebuild (cold, then with the icons already converted). $1 is the
# build folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
[ -x "$build/bin/Brindlecove" ] || { echo "missing $build/bin/Brindlecove (GUI build needed)"; exit 1; }
node "$here/gallery_bench.mjs" "$build"
