/*
 * Builds GStreamer launch descriptions for the camera, the screen and the microphone, launches
 * each with an app sink named "sink", and turns the result into a VideoCapture or AudioCapture.
 * With StandIns::Refuse, a started pipeline is searched for test source elements and dropped if
 * one is found. Dropping the pipeline stops it. The pull functions empty the sink of whatever is
 * pending without waiting: video keeps only the newest picture, audio keeps every packet in order.
 */
#include "media/pipelines.h"

#include <string_view>
#include <utility>

namespace chat {

namespace {

// Shared by camera and screen: converts and scales to RGBA at the asked size. The sink's name must
// be "sink" for launch_capture_pipeline. max-buffers=2 drop=true keeps at most two pictures queued
// by throwing out older ones, and sync=false hands them over when ready rather than on the
// pipeline clock. For 1280 x 960 the caps read "width=1280,height=960".
std::string video_tail(std::uint32_t width, std::uint32_t height) {
    return " ! videoconvert ! videoscale ! video/x-raw,format=RGBA,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) +
           " ! appsink name=sink sync=false max-buffers=2 drop=true";
}

// The size stored is the one asked for, not read back from the negotiated caps.
std::optional<VideoCapture> open_video(std::string_view description, std::uint32_t width,
                                       std::uint32_t height,
                                       std::optional<std::chrono::milliseconds> playing_limit) {
    auto launched = launch_capture_pipeline(description, playing_limit);
    if (!launched) return std::nullopt;
    return VideoCapture{std::move(launched->pipeline), std::move(launched->sink), width, height};
}

}  // namespace

bool holds_stand_in_source(GstElement* pipeline) {
    if (pipeline == nullptr || !GST_IS_BIN(pipeline)) return false;
    bool found = false;
    // The walk is recursive so that it also sees elements inside nested bins, such as the element
    // an auto source placed inside itself.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool more = true;
    // Stops at the first match, or when the iterator reports done or an error.
    while (more && !found) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                GstElementFactory* factory =
                    gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
                // An element without a factory compares as an empty name and never matches.
                const std::string_view name = factory ? GST_OBJECT_NAME(factory) : "";
                found = name == "videotestsrc" || name == "audiotestsrc" || name == "fakesrc";
                // Releases this element's reference before the next call reuses the value; the
                // unset after the loop covers an early exit.
                g_value_reset(&item);
                break;
            }
            // The bin changed during the walk; resync starts over, and elements are simply checked
            // again.
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                break;
            default:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

bool init_gstreamer() { return gst_media::init().has_value(); }

std::string camera_pipeline_description(std::uint32_t width, std::uint32_t height) {
    // The description names no test source itself, so any that holds_stand_in_source finds was
    // chosen inside autovideosrc.
    return "autovideosrc" + video_tail(width, height);
}

std::string screen_pipeline_description(std::uint32_t node_id, std::uint32_t width,
                                        std::uint32_t height) {
    // The node id is written in decimal, for example "pipewiresrc path=42".
    return "pipewiresrc path=" + std::to_string(node_id) + video_tail(width, height);
}

std::optional<gst_media::AppSinkPipeline> launch_capture_pipeline(
    std::string_view description, std::optional<std::chrono::milliseconds> playing_limit) {
    // "sink" matches the app sink named in video_tail and in kMicrophonePipeline.
    auto launched = gst_media::launch_with_app_sink(description, "sink", playing_limit);
    if (!launched) return std::nullopt;
    return std::move(*launched);
}

std::optional<VideoCapture> open_camera_capture(std::uint32_t width, std::uint32_t height,
                                                StandIns stand_ins) {
    std::optional<VideoCapture> capture =
        open_video(camera_pipeline_description(width, height), width, height, std::nullopt);
    // The check needs the started pipeline, because only then does the auto source hold its chosen
    // element. Returning none drops the capture, which stops its pipeline.
    if (capture && stand_ins == StandIns::Refuse && holds_stand_in_source(capture->pipeline.get()))
        return std::nullopt;
    return capture;
}

std::optional<VideoCapture> open_screen_capture(std::uint32_t node_id, std::uint32_t width,
                                                std::uint32_t height,
                                                std::chrono::milliseconds playing_limit) {
    return open_video(screen_pipeline_description(node_id, width, height), width, height,
                      playing_limit);
}

std::optional<AudioCapture> open_audio_capture(StandIns stand_ins) {
    // No playing limit, so a slow change to PLAYING still counts as started.
    auto launched = launch_capture_pipeline(kMicrophonePipeline);
    if (!launched) return std::nullopt;
    if (stand_ins == StandIns::Refuse && holds_stand_in_source(launched->pipeline.get()))
        return std::nullopt;
    return AudioCapture{std::move(launched->pipeline), std::move(launched->sink)};
}

std::optional<std::vector<std::uint8_t>> pull_latest_video_frame(VideoCapture& capture) {
    // Older pictures are released unread: only the newest readable one is copied.
    gst_media::SamplePtr newest;
    while (gst_media::SamplePtr sample = gst_media::try_pull_sample(capture.sink.get())) {
        // The map is released at the end of this statement, before the copy below maps the buffer
        // again.
        if (gst_media::BufferReadMap(gst_sample_get_buffer(sample.get())).ok()) {
            newest = std::move(sample);
        }
    }
    if (!newest) return std::nullopt;
    // The copy may itself fail and give none.
    return gst_media::copy_sample_bytes(newest.get());
}

std::vector<std::vector<std::uint8_t>> pull_audio_packets(AudioCapture& capture) {
    std::vector<std::vector<std::uint8_t>> packets;
    // Every packet is kept, unlike video, because each one carries its own stretch of audio; a
    // packet whose copy fails is left out.
    while (gst_media::SamplePtr sample = gst_media::try_pull_sample(capture.sink.get())) {
        if (auto bytes = gst_media::copy_sample_bytes(sample.get())) {
            packets.push_back(std::move(*bytes));
        }
    }
    return packets;
}

}  // namespace chat
