#!/usr/bin/env bash
# Runs a test program inside a private PipeWire session: its own D-Bus session bus and runtime
# directory, PipeWire, WirePlumber and one live video source node. The node's id is passed in
# WELM_TEST_PIPEWIRE_NODE.
set -euo pipefail

if [ -z "${WELM_PIPEWIRE_INNER:-}" ]; then
    export WELM_PIPEWIRE_INNER=1
    exec dbus-run-session -- bash "$0" "$@"
fi

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR WAYLAND_DISPLAY
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

# Waits up to 20 s for a command to succeed.
wait_for() {
    for _ in $(seq 200); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

pipewire >"$runtime/pipewire.log" 2>&1 &
pids+=($!)
wait_for test -S "$runtime/pipewire-0" || { echo "pipewire did not start"; cat "$runtime/pipewire.log"; exit 1; }
wireplumber >"$runtime/wireplumber.log" 2>&1 &
pids+=($!)

gst-launch-1.0 -q videotestsrc is-live=true \
    ! video/x-raw,format=RGBA,width=800,height=600,framerate=30/1 \
    ! pipewiresink mode=provide client-name=welm-test-screen \
      stream-properties="p,media.class=Video/Source,node.name=welm-test-screen" \
    >"$runtime/source.log" 2>&1 &
pids+=($!)

node_id() {
    pw-cli ls Node 2>/dev/null | awk '
        /^[[:space:]]*id [0-9]+,/ { id = $2; sub(",", "", id) }
        /node.name = "welm-test-screen"/ { print id; exit }'
}
has_node() { [ -n "$(node_id)" ]; }
wait_for has_node || true
node=$(node_id)
if [ -z "$node" ]; then
    echo "no video source node appeared"
    cat "$runtime/pipewire.log" "$runtime/wireplumber.log" "$runtime/source.log"
    exit 1
fi

WELM_TEST_PIPEWIRE_NODE=$node "$@"
