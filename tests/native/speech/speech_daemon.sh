#!/usr/bin/env bash
# A private speech daemon for the speech tests: `speech_daemon.sh start <dir>` starts one on the
# socket <dir>/socket with a configuration that plays into libao's null driver (with a third
# argument "silent": into an audio output that cannot be opened, so nothing is ever heard), and
# `speech_daemon.sh stop <dir>` ends it. The daemon quits by itself 5 s after its last client
# leaves, so one whose stop never ran does not linger; a pipe-mode client holds it up (for at
# most 15 minutes) between the start and the tests.
set -euo pipefail
action=$1
dir=$2
output=libao
[[ ${3:-} == silent ]] && output=none

stop() {
    for name in holder daemon; do
        if [[ -f "$dir/$name.pid" ]]; then
            # A daemon that could not open its audio output no longer heeds a polite end.
            kill -KILL -- "-$(cat "$dir/$name.pid")" 2>/dev/null || true
        fi
    done
    rm -rf "$dir"
}

if [[ $action == stop ]]; then
    stop
    exit 0
fi

[[ -d "$dir" ]] && stop
mkdir -p "$dir/config/modules" "$dir/home" "$dir/log"
cp /etc/speech-dispatcher/modules/espeak-ng.conf "$dir/config/modules/"
cat >"$dir/config/speechd.conf" <<CONFIG
LogLevel 3
LogDir "$dir/log"
AudioOutputMethod "$output"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
CONFIG
echo "default_driver=null" >"$dir/home/.libao"

HOME="$dir/home" setsid speech-dispatcher -s -t 5 -C "$dir/config" -S "$dir/socket" \
    </dev/null >"$dir/log/daemon.out" 2>&1 &
echo $! >"$dir/daemon.pid"
for _ in $(seq 1 100); do
    [[ -S "$dir/socket" ]] && break
    sleep 0.1
done
if [[ ! -S "$dir/socket" ]]; then
    echo "the speech daemon did not start" >&2
    cat "$dir/log/daemon.out" >&2
    exit 1
fi

export SPEECHD_ADDRESS="unix_socket:$dir/socket"
setsid bash -c 'sleep 900 | spd-say -e' </dev/null >/dev/null 2>&1 &
echo $! >"$dir/holder.pid"
