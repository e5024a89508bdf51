#!/usr/bin/env bash
# Installs, once and quietly, everything the build, the tests and the benchmarks need.
# Safe to run again: only what is missing is installed.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libfmt-dev
  libssl-dev libsodium-dev
  libvips-dev libopenexr-dev libglib2.0-dev zlib1g-dev
  libbrotli-dev brotli
  libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver xdotool x11-utils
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
stamps="$root/.cache/bootstrap"

# What was checked last time: the package list, and the package database as it was then. While
# both are unchanged nothing can be missing, and no package is asked about (every `make run` and
# `make build` passes through here).
dpkg_status=/var/lib/dpkg/status
packages_stamp="$stamps/packages"
packages_now="${DEBIAN_PACKAGES[*]} | $(stat -c '%Y %s' "$dpkg_status" 2>/dev/null)"
last_packages=""
[ -f "$packages_stamp" ] && last_packages="$(<"$packages_stamp")"
if [ "$last_packages" != "$packages_now" ]; then
  # One question for the whole list: a package it does not name as installed is missing.
  declare -A installed=()
  while read -r name state; do
    [ "$state" = "install ok installed" ] && installed[$name]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null || true)
  missing=()
  for p in "${DEBIAN_PACKAGES[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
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
  mkdir -p "$stamps"
  # Taken after the installation, which changed the database.
  echo "${DEBIAN_PACKAGES[*]} | $(stat -c '%Y %s' "$dpkg_status" 2>/dev/null)" >"$packages_stamp"
fi

# Front-end packages, pinned by package-lock.json: installed again only when the lock's content
# changed since the last installation (a checkout that only touches it does not count).
npm_install() {
  local dir="$1" stamp lock_sum _ last=""
  [ -f "$dir/package.json" ] || return 0
  stamp="$dir/node_modules/.bootstrap-lock-sha256"
  read -r lock_sum _ < <(sha256sum "$dir/package-lock.json")
  [ -f "$stamp" ] && last="$(<"$stamp")"
  if [ -d "$dir/node_modules" ] && [ "$last" = "$lock_sum" ]; then return 0; fi
  # A tree installed before the stamp existed: npm's own record, newer than the lock, vouches.
  if [ ! -f "$stamp" ] && [ -f "$dir/node_modules/.package-lock.json" ] &&
     [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "$lock_sum" >"$stamp"
    return 0
  fi
  echo "bootstrap: npm ci in ${dir#"$root"/}"
  (cd "$dir" && ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --no-update-notifier --loglevel=error)
  echo "$lock_sum" >"$stamp"
}
npm_install "$root/web_ui"
npm_install "$root/tools/npm"
