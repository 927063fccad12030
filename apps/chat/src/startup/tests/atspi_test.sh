#!/usr/bin/env bash
# The chat window seen by a real AT-SPI client (run under scripts/with-session-bus.sh and
# tests/with-xvfb.sh): the chat, then the session's accessibility bus launcher and registry
# daemon with accessibility switched on, and pyatspi walking and driving the chat's tree.
set -euo pipefail
chat=$1
client=$2
work=$(mktemp -d)
chat_pid=""
launcher_pid=""
cleanup() {
    [ -n "$chat_pid" ] && kill "$chat_pid" 2>/dev/null && wait "$chat_pid" 2>/dev/null
    [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# A private home, runtime directory and settings: the accessibility bus lives there.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run GSETTINGS_BACKEND=memory
unset WELM_CHAT_DATA AT_SPI_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status_bus() { gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "$@"; }

# The chat starts first: it joins when the session's accessibility comes up and is switched on.
"$chat" >"$work/out" 2>"$work/err" &
chat_pid=$!
sleep 1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
launcher_pid=$!
for _ in $(seq 1 100); do status_bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1 && break; sleep 0.1; done
status_bus --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

if ! timeout 120 /usr/bin/python3 "$client"; then
    echo "--- chat's standard error"; cat "$work/err"
    exit 1
fi
kill -TERM "$chat_pid"
status=0
wait "$chat_pid" || status=$?
chat_pid=""
[ "$status" -eq 0 ] || { echo "chat exit status $status"; cat "$work/err"; exit 1; }
