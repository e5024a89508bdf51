#!/usr/bin/env bash
# Installs, once and quietly, everything the build, the tests and the benchmarks need.
# Safe to run again: only what is missing is installed.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libfmt-dev
  libssl-dev libsodium-dev
  libvips-dev libopenexr-dev libglib2.0-dev
  libbrotli-dev brotli
  libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver xdotool
  python3-onnx python3-numpy python3-skimage
  libgtest-dev libgmock-dev libbenchmark-dev
  icoutils imagemagick age argon2 attr minisign
  fonts-wqy-microhei fonts-noto-color-emoji
  nodejs npm
)
# `bootstrap.sh --fuzz` (make fuzz) adds clang with libFuzzer; the normal build never needs it.
if [[ "${1:-}" == "--fuzz" ]]; then
  DEBIAN_PACKAGES+=(clang-16 libclang-rt-16-dev llvm-16)  # llvm-16: the symbolizer for reports
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian's packages on some machines
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# front-end packages, pinned by package-lock.json
if [ -f "$root/web_ui/package.json" ]; then
  if [ ! -d "$root/web_ui/node_modules" ] || [ "$root/web_ui/package-lock.json" -nt "$root/web_ui/node_modules/.package-lock.json" ]; then
    echo "bootstrap: npm ci in web_ui"
    (cd "$root/web_ui" && ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
if [ -f "$root/tools/npm/package.json" ]; then
  if [ ! -d "$root/tools/npm/node_modules" ] || [ "$root/tools/npm/package-lock.json" -nt "$root/tools/npm/node_modules/.package-lock.json" ]; then
    echo "bootstrap: npm ci in tools/npm"
    (cd "$root/tools/npm" && ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
