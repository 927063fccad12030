#include "audio/playback.h"

#include <gst/base/gstaggregator.h>

#include <utility>

#include "gst_media/pipeline.h"

namespace chat {

namespace {

constexpr std::uint64_t kPacketNs = kOpusPacketMs * GST_MSECOND;
constexpr std::uint64_t kLeadNs = kJitterLeadMs * GST_MSECOND;
constexpr std::uint64_t kMaxAheadNs = kJitterMaxMs * GST_MSECOND;

// The pipeline's running time; 0 until it has started its clock (its running time then starts
// at 0).
std::uint64_t running_time(GstElement* pipeline) {
    const GstClockTime now = gst_element_get_current_running_time(pipeline);
    return GST_CLOCK_TIME_IS_VALID(now) ? now : 0;
}

// Builds a sender's branch, links it into the mixer and starts it with the pipeline.
std::optional<SenderAudio> open_sender_branch(AudioPlayback& playback) {
    GError* raw_error = nullptr;
    GstElement* made = gst_parse_bin_from_description(std::string(kPlaybackSenderBranch).c_str(),
                                                      TRUE, &raw_error);
    // Usually a floating reference; own it either way.
    if (made != nullptr && g_object_is_floating(made)) gst_object_ref_sink(made);
    gst_media::ElementPtr branch(made);
    const gst_media::GErrorPtr error(raw_error);
    if (!branch || error) return std::nullopt;
    auto src = gst_media::app_src_by_name(branch.get(), "src");
    if (!src) return std::nullopt;
    const gst_media::CapsPtr caps = gst_media::int_caps(
        "audio/x-opus", {{"rate", 48000}, {"channels", 1}, {"channel-mapping-family", 0}});
    gst_app_src_set_caps(src->get(), caps.get());
    g_object_set(src->get(), "format", GST_FORMAT_TIME, nullptr);

    gst_media::PadPtr mixer_pad(gst_element_request_pad_simple(playback.mixer.get(), "sink_%u"));
    if (!mixer_pad) return std::nullopt;
    gst_media::PadPtr branch_out(gst_element_get_static_pad(branch.get(), "src"));
    // The pipeline takes a reference of its own (the branch is no longer floating).
    if (!gst_bin_add(GST_BIN(playback.pipeline.get()), branch.get())) {
        gst_element_release_request_pad(playback.mixer.get(), mixer_pad.get());
        return std::nullopt;
    }
    if (!branch_out || gst_pad_link(branch_out.get(), mixer_pad.get()) != GST_PAD_LINK_OK ||
        !gst_element_sync_state_with_parent(branch.get())) {
        gst_element_set_state(branch.get(), GST_STATE_NULL);
        gst_bin_remove(GST_BIN(playback.pipeline.get()), branch.get());
        gst_element_release_request_pad(playback.mixer.get(), mixer_pad.get());
        return std::nullopt;
    }
    return SenderAudio{std::move(branch), std::move(*src), std::move(mixer_pad), SenderTimeline{},
                       0};
}

}  // namespace

std::optional<std::uint64_t> SenderTimeline::place(std::uint64_t now) {
    // Behind the clock (the first packet, a pause, late packets): start again a lead ahead.
    restarted_ = !next_ || *next_ < now;
    if (restarted_) next_ = now + kLeadNs;
    if (*next_ >= now + kMaxAheadNs) {
        restarted_ = false;
        return std::nullopt;
    }
    const std::uint64_t at = *next_;
    *next_ += kPacketNs;
    return at;
}

AudioPlayback::AudioPlayback(gst_media::Pipeline pipeline_in, gst_media::ElementPtr mixer_in)
    : pipeline(std::move(pipeline_in)), mixer(std::move(mixer_in)) {}

AudioPlayback::~AudioPlayback() { close(); }

AudioPlayback& AudioPlayback::operator=(AudioPlayback&& other) noexcept {
    if (this != &other) {
        close();
        pipeline = std::move(other.pipeline);
        mixer = std::move(other.mixer);
        senders = std::move(other.senders);
        idle = std::move(other.idle);
    }
    return *this;
}

void AudioPlayback::close() noexcept {
    for (auto& [id, sender] : senders) {
        if (sender.src) gst_app_src_end_of_stream(sender.src.get());
    }
    for (SenderAudio& sender : idle) {
        if (sender.src) gst_app_src_end_of_stream(sender.src.get());
    }
    senders.clear();
    idle.clear();
    mixer.reset();
    pipeline.stop();
}

std::optional<AudioPlayback> open_audio_playback(std::string_view description) {
    if (!gst_media::init()) return std::nullopt;
    auto pipeline = gst_media::parse_pipeline(description);
    if (!pipeline) return std::nullopt;
    gst_media::ElementPtr mixer(gst_bin_get_by_name(GST_BIN(pipeline->get()), "mix"));
    if (!mixer || !GST_IS_AGGREGATOR(mixer.get())) return std::nullopt;
    // Nobody reads the bus: unread messages would pile up for the whole call, each holding the
    // element that posted it (a departed sender's branch among them).
    const gst_media::BusPtr bus(gst_element_get_bus(pipeline->get()));
    gst_bus_set_flushing(bus.get(), TRUE);
    if (!gst_media::set_playing(pipeline->get())) return std::nullopt;
    return AudioPlayback(std::move(*pipeline), std::move(mixer));
}

bool push_opus_packet(AudioPlayback& playback, std::string_view sender,
                      std::span<const std::uint8_t> packet) {
    if (packet.empty()) return false;
    const std::uint64_t now = running_time(playback.pipeline.get());
    auto it = playback.senders.find(sender);
    if (it == playback.senders.end()) {
        std::optional<SenderAudio> branch;
        if (!playback.idle.empty()) {
            branch = std::move(playback.idle.back());
            playback.idle.pop_back();
        } else {
            branch = open_sender_branch(playback);
        }
        if (!branch) return false;
        it = playback.senders.emplace(std::string(sender), std::move(*branch)).first;
    }
    SenderAudio& audio = it->second;
    // The branch holds at most what its timeline lets run ahead, unless the pipeline stalls.
    if (gst_app_src_get_current_level_bytes(audio.src.get()) >=
        gst_app_src_get_max_bytes(audio.src.get())) {
        return false;
    }
    const std::optional<std::uint64_t> at = audio.timeline.place(now);
    if (!at) return false;
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    GST_BUFFER_PTS(buffer) = *at;
    GST_BUFFER_DURATION(buffer) = kPacketNs;
    if (audio.timeline.restarted()) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    (void)gst_app_src_push_buffer(audio.src.get(), buffer);  // takes the buffer
    ++audio.packets;
    return true;
}

void drop_sender_audio(AudioPlayback& playback, std::string_view sender) {
    auto it = playback.senders.find(sender);
    if (it == playback.senders.end()) return;
    // The next sender starts a run of its own on it: a new timeline, its first packet marked as a
    // break in the stream.
    SenderAudio branch = std::move(it->second);
    playback.senders.erase(it);
    branch.timeline = SenderTimeline{};
    branch.packets = 0;
    playback.idle.push_back(std::move(branch));
}

}  // namespace chat
