#!/usr/bin/env bash
# Builds Rowlark and starts the editor on a file (the bundled sample by default). Without a
# display it runs on a virtual one (Xvfb), saves a screenshot to the path it prints, and ends.
set -euo pipefail
# A file named relative to where the command was given, before moving to the repository.
file=${1:+$(realpath -m -- "$1")}
cd "$(dirname "$0")/.."
file=${file:-samples/sample.csv}
bash scripts/setup.sh
source scripts/node-env.sh
bash scripts/build.sh default

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/rowlark "$file"
fi

work=$(mktemp -d /tmp/rowlark-run.XXXXXX)
mkdir -m 700 "$work/runtime"
mkfifo "$work/display"
# Xvfb picks a free display and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
read -r -t 20 display_number <"$work/display" || { echo "run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"
env -u DBUS_SESSION_BUS_ADDRESS GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" build/rowlark "$file" >"$work/rowlark.log" 2>&1 &
app=$!
# The page needs a few seconds on a cold start; the file arrives 800 ms after start.
sleep "${ROWLARK_RUN_WAIT:-6}"
# A screenshot of an empty display would look like success.
if ! kill -0 "$app" 2>/dev/null; then
  echo "run: Rowlark ended before the screenshot; its output:" >&2
  cat "$work/rowlark.log" >&2
  exit 1
fi
shot="$work/rowlark-window.png"
import -window root "$shot"
echo "run: no display here, so Rowlark ran on a virtual one; screenshot: $shot"
