// The call media pump: each frame, local media captured, encoded and sent, remote media received,
// decoded and played.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/chat_state.h"
#include "automerge_doc/document.h"
#include "media/frame.h"

namespace chat {

inline constexpr std::uint32_t kCameraWidth = 640;
inline constexpr std::uint32_t kCameraHeight = 480;
inline constexpr std::uint32_t kCameraFrameRate = 30;
// Milliseconds per sequence number in a frame's timestamp.
inline constexpr std::uint64_t kMicrophoneStepMs = 20;
inline constexpr std::uint64_t kVideoStepMs = 33;
// Remote senders whose decoders and pictures are kept at one time; frames of further senders are
// dropped until one of them leaves the call.
inline constexpr std::size_t kMaxMediaSenders = 32;
// How long a camera or microphone that could not be opened waits before it is tried again:
// probing the devices costs far more than a frame.
inline constexpr std::chrono::milliseconds kDeviceRetry{3000};

// One pump step, run by sync: the whole call media while a call is active, the tear-down
// otherwise.
void pump_call_media(ChatState& app, automerge_doc::Document& doc);
// Connects the transport to the call and adds every other participant with a ticket; the transport
// lets go of anyone else.
void connect_call_peers(ChatState& app, automerge_doc::Document& doc);
// True when the frame was handed to the transport, false when a limit stopped it. `timestamp` is
// in milliseconds.
bool publish_media_frame(ChatState& app, std::string_view sender_id, MediaKind kind, std::uint64_t timestamp,
                         std::span<const std::uint8_t> payload);
// Drops every capture, codec and the playback, clears what is kept per remote sender, resets the
// sequence counter and clears the media status text. The transport stops sending to anyone.
void tear_down_call_media(ChatState& app);

// Starts sharing the screen for the call; false when it could not start.
bool start_screen_share(ChatState& app);
// The same with the source `picker` gives.
bool start_screen_share(ChatState& app, const ScreenSourcePicker& picker);
// Drops the screen capture and sender and unpublishes the Screen kind, also when nothing was
// shared. The sharing flag is the caller's.
void stop_screen_share(CallMediaState& media);

// The timestamp of the frame numbered `seq`, `step_ms` milliseconds apart, saturating.
std::uint64_t media_timestamp_ms(std::uint64_t seq, std::uint64_t step_ms);

}  // namespace chat
