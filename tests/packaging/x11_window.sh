#!/usr/bin/env bash
# Under the X server in DISPLAY: starts EXE with a test script that keeps it up until its window
# closes, waits for its start-up to end, prints the window's class and icon as the X server holds
# them, then ends the program with SIGTERM.
#   x11_window.sh EXE LOG
set -u
exe="$1" log="$2"
script=$(mktemp)
trap 'rm -f "$script"' EXIT
printf 'ready\ngone main-window\n' >"$script"
QT_QPA_PLATFORM=xcb TESSIK_TEST_SCRIPT="$script" "$exe" >"$log" 2>&1 &
pid=$!
until grep -q '^tessik-test: ok 1 [0-9]* ready' "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the program ended before its start-up did"
        exit 1
    fi
    sleep 0.2
done
window=$(xwininfo -root -tree | grep -m1 '"Tessik Reader": ("' | awk '{ print $1 }')
if [[ -z "$window" ]]; then
    echo "no window named Tessik Reader with a class"
    kill -TERM "$pid"
    exit 1
fi
xprop -id "$window" WM_CLASS
xprop -id "$window" -notype _NET_WM_ICON | head -n 1
kill -TERM "$pid"
wait "$pid"
code=$?
# 143 is the default end by SIGTERM.
[[ $code -eq 0 || $code -eq 143 ]] || { echo "the program ended with status $code"; exit 1; }
