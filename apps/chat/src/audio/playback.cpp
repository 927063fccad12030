#include "audio/playback.h"

#include <utility>

#include "gst_media/pipeline.h"

namespace chat {

AudioPlayback::AudioPlayback(gst_media::Pipeline pipeline_in, gst_media::AppSrcPtr src_in)
    : pipeline(std::move(pipeline_in)), src(std::move(src_in)) {}

AudioPlayback::~AudioPlayback() { close(); }

AudioPlayback& AudioPlayback::operator=(AudioPlayback&& other) noexcept {
    if (this != &other) {
        close();
        pipeline = std::move(other.pipeline);
        src = std::move(other.src);
        next_pts_ms = other.next_pts_ms;
    }
    return *this;
}

void AudioPlayback::close() noexcept {
    if (src && pipeline) gst_app_src_end_of_stream(src.get());
    src.reset();
    pipeline.stop();
}

std::optional<AudioPlayback> open_audio_playback() {
    if (!gst_media::init()) return std::nullopt;
    auto pipeline = gst_media::parse_pipeline(kPlaybackPipeline);
    if (!pipeline) return std::nullopt;
    auto src = gst_media::app_src_by_name(pipeline->get(), "src");
    if (!src) return std::nullopt;
    const gst_media::CapsPtr caps = gst_media::int_caps(
        "audio/x-opus", {{"rate", 48000}, {"channels", 1}, {"channel-mapping-family", 0}});
    gst_app_src_set_caps(src->get(), caps.get());
    g_object_set(src->get(), "format", GST_FORMAT_TIME, nullptr);
    if (!gst_media::set_playing(pipeline->get())) return std::nullopt;
    return AudioPlayback(std::move(*pipeline), std::move(*src));
}

bool playback_full(const AudioPlayback& playback) {
    GstAppSrc* src = playback.src.get();
    return gst_app_src_get_current_level_bytes(src) >= gst_app_src_get_max_bytes(src);
}

void push_opus_packet(AudioPlayback& playback, std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    gst_media::push_copy(playback.src.get(), packet, playback.next_pts_ms * GST_MSECOND,
                         kOpusPacketMs * GST_MSECOND);
    playback.next_pts_ms += kOpusPacketMs;
}

}  // namespace chat
