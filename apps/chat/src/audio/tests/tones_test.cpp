#include "audio/tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/pipelines.h"

namespace chat {
namespace {

using namespace std::chrono_literals;

// Waits until every tone worker started so far has ended.
bool workers_settle() {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (true) {
        const ToneWorkerCounts counts = tone_worker_counts();
        if (counts.finished == counts.started) return true;
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(5ms);
    }
}

struct Rendered {
    std::vector<std::int16_t> samples;
    int rate = 0;
};

// Runs a tone's own description with the speaker swapped for an app sink taking signed 16-bit
// mono, and collects everything it makes.
Rendered render_tone(std::uint32_t frequency_hz) {
    std::string description = tone_pipeline_description(frequency_hz);
    const std::string speaker = "autoaudiosink";
    const auto at = description.rfind(speaker);
    EXPECT_EQ(at + speaker.size(), description.size());
    description.replace(at, speaker.size(),
                        "audio/x-raw,format=S16LE,channels=1 ! "
                        "appsink name=sink sync=false wait-on-eos=false");
    auto launched = launch_capture_pipeline(description);
    EXPECT_TRUE(launched);
    if (!launched) return {};
    gst_media::BusPtr bus(gst_element_get_bus(launched->pipeline.get()));
    gst_media::MessagePtr eos(gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                                         GST_MESSAGE_EOS));
    EXPECT_NE(eos, nullptr);

    Rendered out;
    while (gst_media::SamplePtr sample = gst_media::try_pull_sample(launched->sink.get())) {
        const GstStructure* format = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        gst_structure_get_int(format, "rate", &out.rate);
        const auto bytes = gst_media::copy_sample_bytes(sample.get());
        EXPECT_TRUE(bytes);
        if (!bytes) continue;
        const std::size_t first = out.samples.size();
        out.samples.resize(first + bytes->size() / 2);
        std::memcpy(out.samples.data() + first, bytes->data(), bytes->size() / 2 * 2);
    }
    return out;
}

// The largest magnitude among `count` samples from `first`.
int peak(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t count) {
    int most = 0;
    for (std::size_t i = first; i < first + count && i < samples.size(); ++i) {
        most = std::max(most, std::abs(static_cast<int>(samples[i])));
    }
    return most;
}

TEST(CallTones, EachToneIsItsOwnSineForEightBuffersAtThirtyPercent) {
    ASSERT_TRUE(init_gstreamer());
    for (const std::uint32_t hz : {kJoinToneHz, kLeaveToneHz}) {
        SCOPED_TRACE(hz);
        const Rendered tone = render_tone(hz);
        ASSERT_EQ(tone.rate, 44100);
        // Eight buffers of 1024 samples: about 186 ms, over before the 260 ms stop.
        ASSERT_EQ(tone.samples.size(), 8u * 1024u);
        const double seconds = static_cast<double>(tone.samples.size()) / tone.rate;
        EXPECT_LT(seconds * 1000, static_cast<double>(kToneLength.count()));

        int crossings = 0;
        for (std::size_t i = 1; i < tone.samples.size(); ++i) {
            if ((tone.samples[i - 1] < 0) != (tone.samples[i] < 0)) ++crossings;
        }
        EXPECT_NEAR(crossings / 2.0 / seconds, hz, 3.0);

        // The sine starts from zero phase and keeps the same level to its last period: no fade at
        // either end.
        const int full = static_cast<int>(0.3 * 32767);
        const std::size_t period = static_cast<std::size_t>(tone.rate) / hz + 1;
        const double first_step = full * std::sin(2 * M_PI * hz / tone.rate);
        EXPECT_NEAR(tone.samples.front(), first_step, 2.0);
        EXPECT_NEAR(peak(tone.samples, 0, period), full, full / 50);
        EXPECT_NEAR(peak(tone.samples, tone.samples.size() - period, period), full, full / 50);
    }
}

TEST(CallTones, NothingPlaysWhenGStreamerIsUnusable) {
    const ToneWorkerCounts before = tone_worker_counts();
    play_join_tone(false);
    play_leave_tone(false);
    const ToneWorkerCounts after = tone_worker_counts();
    EXPECT_EQ(after.started, before.started);
}

// Without a sound card the tones play into GStreamer's fallback sink; either way nothing waits
// for them and each worker stops its own pipeline after 260 ms.
TEST(CallTones, TonesInQuickSuccessionEachStopTheirOwnPipeline) {
    ASSERT_TRUE(init_gstreamer());
    const ToneWorkerCounts before = tone_worker_counts();
    const auto start = std::chrono::steady_clock::now();
    play_join_tone(true);
    play_leave_tone(true);
    EXPECT_EQ(tone_worker_counts().started, before.started + 2);

    ASSERT_TRUE(workers_settle());
    EXPECT_GE(std::chrono::steady_clock::now() - start, kToneLength);
    const ToneWorkerCounts after = tone_worker_counts();
    EXPECT_EQ(after.finished, before.finished + 2);
    EXPECT_EQ(after.stopped, before.stopped + 2);
}

}  // namespace
}  // namespace chat
