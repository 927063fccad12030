// Which media transport the interactive window starts with.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "async_runtime/queue.h"
#include "async_runtime/runtime.h"
#include "media/transport.h"

namespace chat {

inline constexpr std::size_t kMediaRuntimeWorkers = 2;
inline constexpr std::size_t kIncomingFrameCapacity = 128;

// What the peer-to-peer start is handed: the runtime its tasks will run on, and both sides of
// the incoming frame queue (the sending side for the endpoint's protocol handler, the receiving
// side for the transport).
struct PeerTransportStart {
    std::shared_ptr<async_runtime::Runtime> runtime;
    async_runtime::Sender<ReceivedFrame> incoming_sender;
    async_runtime::Receiver<ReceivedFrame> incoming;
};

// Binds the peer-to-peer endpoint on the runtime it is handed, the calling thread waiting until
// the endpoint is bound or has failed, and gives the live transport; nullptr when the start
// failed. Whatever it does not keep is dropped with its argument.
using PeerTransportStarter = std::function<std::unique_ptr<MediaTransport>(PeerTransportStart)>;

// Whether a desktop session is there: DBUS_SESSION_BUS_ADDRESS or WAYLAND_DISPLAY is in the
// environment (an empty value counts as present).
bool desktop_session_present();

// The transport for the interactive window. With a desktop session it builds the media runtime
// (2 workers) and the incoming queue and hands them to `start_peer`; without one, or when the
// runtime cannot be built, `start_peer` is empty or fails, it gives a new loopback. Nothing is
// reported: the transport's ticket shows which one it is.
std::unique_ptr<MediaTransport> create_media_transport(const PeerTransportStarter& start_peer);

// The same with the program's own peer-to-peer start. None is built in yet, so this gives the
// loopback.
std::unique_ptr<MediaTransport> create_media_transport();

}  // namespace chat
