#!/usr/bin/env bash
# Builds Rowlark and runs it on a file (the bundled sample by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
file=${1:-samples/sample.csv}
# For now the engine runs headless: open the file and print its first rows.
printf '{"cmd":"open_file_path","args":{"path":"%s"}}\n{"cmd":"fetch_rows","args":{"start":0,"count":10}}\n' \
  "$file" | build/rowlark-commands
