#!/usr/bin/env bash
# Starts the executable with its own empty home, checks it is still running after a few
# seconds, then stops it with SIGTERM and requires a clean exit.
set -u
exe="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
       XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
# Any free port for the page server, so runs beside a running product or another run never clash.
export TESSIK_PAGE_SERVER_PORT=0
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$exe" >"$home/out.log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; code=$?
    echo "the executable exited early with status $code:"; cat "$home/out.log"
    exit 1
fi
kill -TERM "$pid"
wait "$pid"; code=$?
# 143 is the default end by SIGTERM; anything else (a sanitizer abort, a crash) is a failure.
if [[ $code -ne 0 && $code -ne 143 ]]; then
    echo "the executable ended with status $code:"; cat "$home/out.log"
    exit 1
fi
echo "executable stayed up"
