#include "audio/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gst_media/pipeline.h"
#include "media/pipelines.h"

#include "welm_testing/eventually.h"

namespace chat {
namespace {

using namespace std::chrono_literals;

// Real Opus packets of a short test tone, encoded as the microphone pipeline encodes them.
std::vector<std::vector<std::uint8_t>> opus_packets() {
    auto launched = launch_capture_pipeline(
        "audiotestsrc num-buffers=5 ! audioconvert ! audioresample ! "
        "audio/x-raw,rate=48000,channels=1 ! opusenc ! appsink name=sink sync=false "
        "wait-on-eos=false");
    EXPECT_TRUE(launched);
    if (!launched) return {};
    gst_media::BusPtr bus(gst_element_get_bus(launched->pipeline.get()));
    gst_media::MessagePtr eos(gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                                         GST_MESSAGE_EOS));
    EXPECT_NE(eos, nullptr);
    AudioCapture capture{std::move(launched->pipeline), std::move(launched->sink)};
    return pull_audio_packets(capture);
}

// Records the buffers that pass a pad, from GStreamer's streaming thread.
struct PadLog {
    std::mutex mutex;
    std::vector<std::pair<GstClockTime, GstClockTime>> times;  // presentation time, duration

    static GstPadProbeReturn record(GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto* log = static_cast<PadLog*>(self);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(log->mutex);
        log->times.emplace_back(GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer));
        return GST_PAD_PROBE_OK;
    }
    void watch(GstPad* pad) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &PadLog::record, this, nullptr);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

using welm_testing::eventually;

TEST(AudioPlayback, PacketsAreStampedByTheirCountAndDecoded) {
    const auto packets = opus_packets();
    ASSERT_GE(packets.size(), 3u);

    // What the source sends, and what the decoder makes of it (with the playback's caps). The logs
    // outlive the playback: its streaming threads call them until the pipeline is stopped.
    PadLog pushed;
    PadLog decoded;
    auto playback = open_audio_playback();
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback->next_pts_ms, 0u);

    gst_media::PadPtr src_pad(gst_element_get_static_pad(GST_ELEMENT(playback->src.get()), "src"));
    pushed.watch(src_pad.get());
    gst_media::PadPtr decoder_sink(gst_pad_get_peer(src_pad.get()));
    ASSERT_NE(decoder_sink, nullptr);
    gst_media::ElementPtr decoder(gst_pad_get_parent_element(decoder_sink.get()));
    gst_media::PadPtr decoder_src(gst_element_get_static_pad(decoder.get(), "src"));
    decoded.watch(decoder_src.get());

    push_opus_packet(*playback, packets[0]);
    push_opus_packet(*playback, {});  // ignored: the clock stays
    EXPECT_EQ(playback->next_pts_ms, 20u);
    push_opus_packet(*playback, packets[1]);
    push_opus_packet(*playback, packets[2]);
    EXPECT_EQ(playback->next_pts_ms, 60u);

    ASSERT_TRUE(eventually([&] { return pushed.count() >= 3 && decoded.count() >= 1; }));
    std::lock_guard lock(pushed.mutex);
    const std::vector<std::pair<GstClockTime, GstClockTime>> expected = {
        {0, 20 * GST_MSECOND}, {20 * GST_MSECOND, 20 * GST_MSECOND},
        {40 * GST_MSECOND, 20 * GST_MSECOND}};
    EXPECT_EQ(pushed.times, expected);
}

TEST(AudioPlayback, ReplacingAPlaybackStopsTheOldOneAndTheNewClockStartsAtZero) {
    auto first = open_audio_playback();
    ASSERT_TRUE(first);
    push_opus_packet(*first, std::vector<std::uint8_t>{0xf8, 0xff, 0xfe});
    const gst_media::WeakRef old_pipeline(G_OBJECT(first->pipeline.get()));
    gst_media::ElementPtr old_seen = gst_media::add_ref(first->pipeline.get());

    auto second = open_audio_playback();
    ASSERT_TRUE(second);
    *first = std::move(*second);
    EXPECT_EQ(first->next_pts_ms, 0u);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(old_seen.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    old_seen.reset();
    // Streaming threads may hold the old pipeline a moment longer.
    EXPECT_TRUE(eventually([&] { return old_pipeline.get_element() == nullptr; }));
}

}  // namespace
}  // namespace chat
