#!/usr/bin/env bash
# Installs what the load benchmark needs on a Debian 12 machine; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")"

# Each tool is looked for itself: node and npm may come from elsewhere than Debian.
missing=()
[ -x /usr/bin/python3 ] || missing+=(python3)
/usr/bin/python3 -c 'import pandas' 2>/dev/null || missing+=(python3-pandas)
[ -x /usr/bin/time ] || missing+=(time)  # GNU time measures the peak RSS
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v c++ >/dev/null || missing+=(g++)  # builds the data generator
if ((${#missing[@]})); then
  echo "bench setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The exact versions in package-lock.json, reinstalled only when the lock file changed.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "bench setup: npm ci in bench"
  npm ci --prefix . --no-audit --no-fund --loglevel=error
fi
