// Camera, screen and microphone capture through GStreamer pipelines. GStreamer's own threads
// capture and convert; the UI thread only pulls what is pending and never waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gst_media/handles.h"
#include "gst_media/pipeline.h"
#include "media/gstreamer_setup.h"

namespace chat {

inline constexpr std::string_view kMicrophonePipeline =
    "autoaudiosrc ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! "
    "appsink name=sink sync=false max-buffers=8 drop=true";

// How long opening the screen capture may keep the UI thread waiting for PipeWire. A node that
// exists but is never linked (or does not exist) can hold the change to PLAYING for 30 s before
// it fails.
inline constexpr std::chrono::milliseconds kScreenStartLimit{5000};

// A camera or screen capture: its pipeline, the app sink it fills, and the size asked for.
// Dropping it stops the pipeline.
struct VideoCapture {
    gst_media::Pipeline pipeline;
    gst_media::AppSinkPtr sink;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The microphone capture, which delivers Opus packets. Dropping it stops the pipeline.
struct AudioCapture {
    gst_media::Pipeline pipeline;
    gst_media::AppSinkPtr sink;
};

// Whether a started pipeline holds a test source standing in for a device (videotestsrc,
// audiotestsrc or fakesrc; see StandIns): the capture descriptions name none themselves.
bool holds_stand_in_source(GstElement* pipeline);

std::string camera_pipeline_description(std::uint32_t width, std::uint32_t height);
std::string screen_pipeline_description(std::uint32_t node_id, std::uint32_t width,
                                        std::uint32_t height);

// Initialises GStreamer, parses `description`, requires a pipeline with an app sink called
// "sink" and sets it to PLAYING (a change that completes later counts as started). With
// `playing_limit`, a change still unfinished after that long counts as a failure. Any failure
// releases what was made and gives none.
std::optional<gst_media::AppSinkPipeline> launch_capture_pipeline(
    std::string_view description,
    std::optional<std::chrono::milliseconds> playing_limit = std::nullopt);

// None also when no camera exists and StandIns::Refuse is asked for.
std::optional<VideoCapture> open_camera_capture(std::uint32_t width, std::uint32_t height,
                                                StandIns stand_ins = StandIns::Refuse);
// Captures the PipeWire node `node_id`, scaled to width x height; none when it cannot be started
// within `playing_limit`.
std::optional<VideoCapture> open_screen_capture(
    std::uint32_t node_id, std::uint32_t width, std::uint32_t height,
    std::chrono::milliseconds playing_limit = kScreenStartLimit);
// None also when no microphone exists and StandIns::Refuse is asked for.
std::optional<AudioCapture> open_audio_capture(StandIns stand_ins = StandIns::Refuse);
// open_screen_capture within kScreenStartLimit, as a screen share opens it.
inline std::optional<VideoCapture> open_screen_capture_for_share(std::uint32_t node_id,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height) {
    return open_screen_capture(node_id, width, height);
}

// Takes every pending picture and returns a copy of the newest (RGBA rows as negotiated, width x
// height x 4 bytes); none when nothing was pending. Samples without a buffer, or whose buffer
// cannot be mapped for reading, are skipped.
std::optional<std::vector<std::uint8_t>> pull_latest_video_frame(VideoCapture& capture);

// Takes every pending Opus packet, oldest first; empty when nothing was pending.
std::vector<std::vector<std::uint8_t>> pull_audio_packets(AudioCapture& capture);

}  // namespace chat
