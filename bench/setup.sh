#!/usr/bin/env bash
# Installs what the load benchmark needs on a Debian 12 machine; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")"
source ../scripts/install-lib.sh

# Each tool is looked for itself: node and npm may come from elsewhere than Debian.
missing=()
[ -x /usr/bin/python3 ] || missing+=(python3)
/usr/bin/python3 -c 'import pandas' 2>/dev/null || missing+=(python3-pandas)
[ -x /usr/bin/time ] || missing+=(time)  # GNU time measures the peak RSS
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v c++ >/dev/null || missing+=(g++)  # builds the data generator
apt_install "bench setup" "${missing[@]}"

npm_ci "bench setup" .
