// Sharing the screen in a call: the user picks a monitor or window in the desktop's screen-cast
// dialog, the chosen PipeWire node is captured by the screen pipeline, and every picture goes to
// the screen stream sender, whose chunks the media pump sends as Screen frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "media/frame.h"
#include "media/transport.h"
#include "welm_callstream/callstream.h"

namespace desktop_portal {
class Runtime;
}

namespace chat {

// Size of the shared picture, and the stream's frame rate.
inline constexpr std::uint32_t kScreenShareWidth = 1280;
inline constexpr std::uint32_t kScreenShareHeight = 960;
inline constexpr std::uint32_t kScreenShareFrameRate = 30;

// How long picking may keep the window waiting: the user's whole time in the dialog.
inline constexpr std::chrono::milliseconds kScreenCastTimeLimit{120'000};

// What the user picked: the PipeWire node and the capture size (always 1280 x 960).
struct ScreenSource {
    std::uint32_t node_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ScreenSource&) const = default;
};

// Asks the user for a screen source; nothing when there is none to share. The application holds
// one from its construction; the program installs `pick_screen_source`.
using ScreenSourcePicker = std::function<std::optional<ScreenSource>()>;

// Opens the screen pipeline for a PipeWire node at width x height; none when it cannot be
// started. It runs on the UI thread and must come back within a short bound even for a node that
// is stale or not linked: the change to PLAYING then finishes on a worker that owns the pipeline
// until it returns, and the opener gives none.
template <class Capture>
using ScreenCaptureOpener =
    std::function<std::optional<Capture>(std::uint32_t node_id, std::uint32_t width, std::uint32_t height)>;

// What starting and stopping a share read and change of the application.
template <class Capture>
struct ScreenShareContext {
    bool write_permitted = false;
    const ScreenSourcePicker& pick_source;
    const ScreenCaptureOpener<Capture>& open_capture;
    std::optional<Capture>& capture;
    std::optional<welm_callstream::VideoStreamSender>& sender;
    MediaTransport& transport;
};

// Starts sharing: with write permission, asks the picker for a source, opens the screen pipeline
// for it and a stream sender, replaces the application's capture and sender with them (dropping
// any earlier ones) and publishes the Screen kind. False, with nothing changed, when permission is
// refused, nothing was picked, or the pipeline or the sender cannot be made. No message either way;
// the caller sets the sharing flag.
template <class Capture>
bool start_screen_share(const ScreenShareContext<Capture>& app) {
    if (!app.write_permitted) {
        return false;
    }
    const std::optional<ScreenSource> source = app.pick_source ? app.pick_source() : std::nullopt;
    if (!source) {
        return false;
    }
    std::optional<Capture> capture = app.open_capture(source->node_id, kScreenShareWidth, kScreenShareHeight);
    if (!capture) {
        return false;
    }
    auto sender = welm_callstream::VideoStreamSender::create(kScreenShareWidth, kScreenShareHeight,
                                                             kScreenShareFrameRate);
    if (!sender) {
        return false;
    }
    app.capture = std::move(capture);
    app.sender = std::move(sender).value();
    app.transport.publish_kind(MediaKind::Screen);
    return true;
}

// Ends sharing: drops the capture (its pipeline stops) and the sender and unpublishes the Screen
// kind, also when nothing was shared.
template <class Capture>
void stop_screen_share(std::optional<Capture>& capture, std::optional<welm_callstream::VideoStreamSender>& sender,
                       MediaTransport& transport) {
    capture.reset();
    sender.reset();
    transport.unpublish_kind(MediaKind::Screen);
}

// The portal exchange on `runtime`: the node of the stream the user picked; nothing on any error,
// when the dialog is cancelled, when no stream is named or after `time_limit`.
std::optional<std::uint32_t> request_screen_cast_node(desktop_portal::Runtime& runtime,
                                                      std::chrono::milliseconds time_limit = kScreenCastTimeLimit);

// Runs the portal exchange on a private runtime on the calling thread (the UI thread: the window
// is not redrawn until it ends).
std::optional<std::uint32_t> run_screen_cast_request(std::chrono::milliseconds time_limit = kScreenCastTimeLimit);

// The installed picker: the picked node at 1280 x 960, or nothing.
std::optional<ScreenSource> pick_screen_source();
// The same with another time limit.
std::optional<ScreenSource> pick_screen_source_within(std::chrono::milliseconds time_limit);

}  // namespace chat
