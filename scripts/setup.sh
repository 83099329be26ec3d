#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-lib.sh

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  # clang's runtimes (libFuzzer, the sanitizers) for the fuzz run; only recommended by clang
  libclang-rt-14-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev libicu-dev libbrotli-dev
  python3
  # desktop shell and its end-to-end tests
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver xdotool imagemagick libgl1-mesa-dri dbus-daemon
)
# Node.js may come from elsewhere than Debian (with npm bundled): only add what is missing.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
apt_install setup "${missing[@]}"

# Debian 12's own Node.js is older than the page's build tools need: then a current one
# comes from the npm registry (its binary package) into .tools/node, used by every script.
source scripts/node-env.sh
if ! rowlark_node_ok; then
  echo "setup: Node.js $(node --version 2>/dev/null) is too old for the page build; installing" \
    "Node.js 22 into .tools/node"
  npm install --prefix .tools/node --no-save --no-package-lock --no-audit --no-fund \
    --loglevel=error "$rowlark_node_package@22.24.0"
  source scripts/node-env.sh
  if ! rowlark_node_ok; then
    echo "setup: no usable Node.js (20.19 or newer) could be installed" >&2
    exit 1
  fi
fi

npm_ci setup tests/reference
npm_ci setup ui
