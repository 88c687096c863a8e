#!/usr/bin/env bash
# Starts the real executable offscreen with its own empty home and a free page server port, and
# waits for its test hook to report that start-up ended and to write the window's picture.
set -u
exe="$1"
picture="$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
       XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
       TESSIK_PAGE_SERVER_PORT=0 TESSIK_SCREENSHOT="$picture"
mkdir -p "$XDG_RUNTIME_DIR" "$(dirname "$picture")" && chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$picture"
timeout 90 "$exe" >"$home/out.log" 2>&1
code=$?
cat "$home/out.log"
if [[ $code -ne 0 ]]; then
    echo "the executable ended with status $code"
    exit 1
fi
expected="tessik-test-hook: start-up ready; screenshot written; it shows the welcome heading"
if ! grep -qxF "$expected" "$home/out.log"; then
    echo "start-up did not end with the runtime ready and the library's welcome pictured"
    exit 1
fi
if [[ "$(head -c 4 "$picture" 2>/dev/null | tail -c 3)" != "PNG" ]]; then
    echo "no picture of the window at $picture"
    exit 1
fi
echo "window picture: $picture"
