/*
 * Chooses the transport for the window. The peer start is tried only when a session variable is
 * present and a starter is given. The runtime and the two ends of the incoming queue are then
 * built and moved into the starter. Every failure along the way quietly yields a fresh loopback.
 */
#include "media/transport_start.h"

#include <cstdlib>
#include <utility>

namespace chat {

bool desktop_session_present() {
    // This tests presence, not content, so a variable set to the empty string still counts.
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr ||
           std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::unique_ptr<MediaTransport> create_media_transport(const PeerTransportStarter& start_peer) {
    // An empty starter falls back to the loopback before any runtime is built.
    if (!desktop_session_present() || !start_peer) return simulated_media_transport();
    auto runtime = async_runtime::Runtime::start(kMediaRuntimeWorkers);
    if (!runtime) return simulated_media_transport();
    auto [sender, receiver] = async_runtime::bounded_queue<ReceivedFrame>(kIncomingFrameCapacity);
    // Both the runtime and the queue ends are moved into the starter, so whatever it does not keep
    // is released when it returns.
    auto live = start_peer(PeerTransportStart{std::move(*runtime), std::move(sender), std::move(receiver)});
    if (!live) return simulated_media_transport();
    return live;
}

std::unique_ptr<MediaTransport> create_media_transport() {
    // Passes an empty starter, which the overload above turns into the loopback.
    return create_media_transport(PeerTransportStarter());
}

}  // namespace chat
