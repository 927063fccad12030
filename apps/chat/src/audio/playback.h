// Playback of received Opus packets through a GStreamer pipeline fed from the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gst_media/handles.h"

namespace chat {

inline constexpr std::string_view kPlaybackPipeline =
    "appsrc name=src is-live=true format=time ! opusdec ! audioconvert ! audioresample ! "
    "autoaudiosink";

// Every packet lasts this long; the playback clock is the packet count.
inline constexpr std::uint64_t kOpusPacketMs = 20;

// The playback pipeline, the app source it is fed through and the presentation time of the next
// packet. Dropping it sends end-of-stream through the source, then stops the pipeline.
struct AudioPlayback {
    gst_media::Pipeline pipeline;
    gst_media::AppSrcPtr src;
    std::uint64_t next_pts_ms = 0;

    AudioPlayback(gst_media::Pipeline pipeline_in, gst_media::AppSrcPtr src_in);
    ~AudioPlayback();
    AudioPlayback(AudioPlayback&& other) noexcept = default;
    AudioPlayback& operator=(AudioPlayback&& other) noexcept;
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

private:
    void close() noexcept;
};

// Initialises GStreamer and starts the playback pipeline, its source set to Opus mono at
// 48000 Hz with time stamps; none on any failure, the start included.
std::optional<AudioPlayback> open_audio_playback();

// Whether the source's queue is at its byte limit: a peer sending faster than the audio plays
// would otherwise grow it without end.
bool playback_full(const AudioPlayback& playback);

// Pushes a copy of one Opus packet, stamped with the next presentation time and lasting 20 ms,
// and advances the clock by 20 ms. An empty packet is ignored. Never waits.
void push_opus_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet);

}  // namespace chat
