// The media of a call: the transport, the pipelines and codecs, what is kept per remote sender
// and the status text.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/media_drops.h"
#include "app/screen_pick.h"
#include "media/gstreamer_setup.h"
#include "media/screen_share.h"
#include "media/transport.h"
#include "render_call/call_scene.h"
#include "welm_callstream/callstream.h"

namespace chat {

// What the call media keeps per remote sender, by the sender's user id.
struct PeerMedia {
    std::map<std::string, std::uint64_t> last_sequence;
    std::map<std::string, welm_callstream::H264Decoder> decoders;
    std::map<std::string, welm_callstream::VideoStreamReceiver> screen_receivers;
    std::map<std::string, PeerPicture> camera_images;
    std::map<std::string, PeerPicture> screen_images;
};

// The pipelines and codecs of a call (app/call_media.h). Only the media pump and the files that
// start or stop them see inside; everyone else holds them through CallMediaPtr.
struct CallMedia;
struct CallMediaDelete {
    void operator()(CallMedia* media) const noexcept;
};
using CallMediaPtr = std::unique_ptr<CallMedia, CallMediaDelete>;
// No capture, playback or codec yet.
CallMediaPtr make_call_media();

struct CallMediaState {
    std::unique_ptr<MediaTransport> media_transport = simulated_media_transport();
    bool gstreamer_ready = false;
    CallMediaPtr call_media = make_call_media();
    std::uint64_t media_sequence = 0;
    std::optional<std::string> media_stop_message;
    PeerMedia peer_media;
    // Whether GStreamer's test sources may stand in for a missing camera or microphone (tests).
    StandIns capture_stand_ins = StandIns::Refuse;
    // A camera or microphone that could not be opened is tried again from these instants on.
    std::chrono::steady_clock::time_point camera_retry_at{};
    std::chrono::steady_clock::time_point microphone_retry_at{};
    ScreenSourcePicker screen_source_picker = pick_screen_source;
    // The screen of a restored call being picked off the UI thread (app/screen_pick.h).
    std::optional<PendingScreenPick> pending_screen_pick;
    // What the media pump dropped (app/media_pump.cpp).
    MediaDropCounts media_drops;
};

}  // namespace chat
