#include "audio/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "gst_media/pipeline.h"
#include "media/pipelines.h"

#include "welm_testing/eventually.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using welm_testing::eventually;

constexpr std::uint64_t kMs = GST_MSECOND;

// Real 20 ms Opus packets of a tone, encoded as the microphone pipeline encodes them.
std::vector<std::vector<std::uint8_t>> opus_packets(int frequency, int count) {
    auto launched =
        launch_capture_pipeline("audiotestsrc num-buffers=" + std::to_string(count) +
                                " samplesperbuffer=960 freq=" + std::to_string(frequency) +
                                " ! audioconvert ! audioresample ! "
                                "audio/x-raw,rate=48000,channels=1 ! opusenc ! appsink name=sink "
                                "sync=false wait-on-eos=false");
    EXPECT_TRUE(launched);
    if (!launched) return {};
    gst_media::BusPtr bus(gst_element_get_bus(launched->pipeline.get()));
    gst_media::MessagePtr eos(
        gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND, GST_MESSAGE_EOS));
    EXPECT_NE(eos, nullptr);
    AudioCapture capture{std::move(launched->pipeline), std::move(launched->sink)};
    return pull_audio_packets(capture);
}

// The playback with its mixed output going to an app sink the test reads, in real time.
constexpr std::string_view kTestOutput =
    "audiotestsrc is-live=true wave=silence ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
    "audiomixer name=mix ! audioconvert ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
    "appsink name=out sync=false";

std::vector<std::int16_t> pull_mixed(const AudioPlayback& playback) {
    gst_media::ElementPtr out(gst_bin_get_by_name(GST_BIN(playback.pipeline.get()), "out"));
    std::vector<std::int16_t> samples;
    while (gst_media::SamplePtr sample = gst_media::try_pull_sample(GST_APP_SINK(out.get()))) {
        auto bytes = gst_media::copy_sample_bytes(sample.get());
        if (!bytes) continue;
        const std::size_t at = samples.size();
        samples.resize(at + bytes->size() / 2);
        std::memcpy(samples.data() + at, bytes->data(), bytes->size() / 2 * 2);
    }
    return samples;
}

// The strength of one frequency in 48 kHz samples (Goertzel).
double strength(const std::vector<std::int16_t>& samples, double frequency) {
    const double w = 2 * std::numbers::pi * frequency / 48000;
    double s1 = 0;
    double s2 = 0;
    for (std::int16_t x : samples) {
        const double s = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) /
           static_cast<double>(samples.size());
}

std::size_t decoders_in(const AudioPlayback& playback) {
    std::size_t count = 0;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(playback.pipeline.get()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string(GST_OBJECT_NAME(factory)) == "opusdec") ++count;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return count;
}

// Each sender's packets go 20 ms apart on its own timeline; a sender that falls behind the clock
// starts again a lead ahead, and one that runs too far ahead loses packets.
TEST(SenderTimeline, PlacesPacketsOnTheClockWithinABoundedLead) {
    struct Step {
        const char* what;
        std::uint64_t now_ms;
        std::optional<std::uint64_t> at_ms;  // none: dropped
        bool restarted;
    };
    const Step steps[] = {
        {"first packet", 1000, 1060, true},
        {"in step", 1020, 1080, false},
        {"a frame's batch", 1020, 1100, false},
        {"", 1020, 1120, false},
        {"", 1020, 1140, false},
        {"", 1020, 1160, false},
        {"", 1020, 1180, false},
        {"a burst runs up to the limit", 1020, 1200, false},
        {"beyond it is dropped", 1020, std::nullopt, false},
        {"the clock catches up", 1200, 1220, false},
        {"after a pause", 5000, 5060, true},
    };
    SenderTimeline timeline;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::optional<std::uint64_t> at = timeline.place(step.now_ms * kMs);
        EXPECT_EQ(at, step.at_ms ? std::optional<std::uint64_t>(*step.at_ms * kMs) : std::nullopt);
        if (at) {
            EXPECT_EQ(timeline.restarted(), step.restarted);
        }
    }
}

// Two people speaking at once: each stream has a decoder of its own, both are heard in the one
// output, and neither timeline runs ahead of the clock by what the other sent.
TEST(AudioPlayback, TwoSendersAreDecodedApartAndMixedOnOneClock) {
    constexpr int kPackets = 25;  // half a second each
    const auto low = opus_packets(440, kPackets);
    const auto high = opus_packets(1500, kPackets);
    ASSERT_GE(low.size(), static_cast<std::size_t>(kPackets));
    ASSERT_GE(high.size(), static_cast<std::size_t>(kPackets));

    auto playback = open_audio_playback(kTestOutput);
    ASSERT_TRUE(playback);
    for (int i = 0; i < kPackets; ++i) {
        EXPECT_TRUE(push_opus_packet(*playback, "u_ann", low[i]));
        EXPECT_TRUE(push_opus_packet(*playback, "u_bob", high[i]));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(decoders_in(*playback), 2u);
    const std::uint64_t now = gst_element_get_current_running_time(playback->pipeline.get());
    for (const char* sender : {"u_ann", "u_bob"}) {
        const SenderAudio& audio = playback->senders.at(sender);
        EXPECT_EQ(audio.packets, static_cast<std::uint64_t>(kPackets)) << sender;
        ASSERT_TRUE(audio.timeline.next()) << sender;
        EXPECT_LE(*audio.timeline.next(), now + kJitterMaxMs * kMs)
            << sender << " ran ahead of the clock";
    }

    std::vector<std::int16_t> mixed;
    ASSERT_TRUE(eventually([&] {
        auto more = pull_mixed(*playback);
        mixed.insert(mixed.end(), more.begin(), more.end());
        return mixed.size() >= 48000;  // the half second of speech and what came before
    }));
    const double quiet = strength(mixed, 900);
    EXPECT_GT(strength(mixed, 440), 10 * quiet) << "Ann";
    EXPECT_GT(strength(mixed, 1500), 10 * quiet) << "Bob";
}

// Senders come and go through a call: a new one takes the branch a departed one left, so the
// pipeline holds no more branches than senders were heard at once.
TEST(AudioPlayback, DepartedSendersLeaveTheirBranchToTheNextOne) {
    const auto packets = opus_packets(440, 3);
    ASSERT_GE(packets.size(), 3u);
    auto playback = open_audio_playback(kTestOutput);
    ASSERT_TRUE(playback);
    EXPECT_FALSE(push_opus_packet(*playback, "u_ann", {})) << "an empty packet is nothing";
    EXPECT_TRUE(playback->senders.empty());

    ASSERT_TRUE(push_opus_packet(*playback, "u_ann", packets[0]));
    ASSERT_TRUE(push_opus_packet(*playback, "u_bob", packets[0]));
    GstElement* anns = playback->senders.at("u_ann").branch.get();
    drop_sender_audio(*playback, "u_ann");
    EXPECT_FALSE(playback->senders.contains("u_ann"));

    EXPECT_TRUE(push_opus_packet(*playback, "u_bob", packets[1]));
    EXPECT_TRUE(push_opus_packet(*playback, "u_cid", packets[1])) << "Cid takes Ann's branch";
    EXPECT_EQ(playback->senders.at("u_cid").branch.get(), anns);
    EXPECT_EQ(playback->senders.at("u_cid").packets, 1u);
    EXPECT_TRUE(playback->senders.at("u_cid").timeline.restarted());
    EXPECT_EQ(decoders_in(*playback), 2u);

    EXPECT_TRUE(push_opus_packet(*playback, "u_ann", packets[2])) << "Ann speaks again";
    EXPECT_EQ(decoders_in(*playback), 3u);
    EXPECT_EQ(playback->mixer->numsinkpads, 4) << "the silence and three voices";
}

TEST(AudioPlayback, ReplacingAPlaybackStopsTheOldOne) {
    auto first = open_audio_playback();
    ASSERT_TRUE(first);
    (void)push_opus_packet(*first, "u_ann", std::vector<std::uint8_t>{0xf8, 0xff, 0xfe});
    const gst_media::WeakRef old_pipeline(G_OBJECT(first->pipeline.get()));
    gst_media::ElementPtr old_seen = gst_media::add_ref(first->pipeline.get());

    auto second = open_audio_playback();
    ASSERT_TRUE(second);
    *first = std::move(*second);
    EXPECT_TRUE(first->senders.empty());
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(old_seen.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    old_seen.reset();
    // Streaming threads may hold the old pipeline a moment longer.
    EXPECT_TRUE(eventually([&] { return old_pipeline.get_element() == nullptr; }));
}

}  // namespace
}  // namespace chat
