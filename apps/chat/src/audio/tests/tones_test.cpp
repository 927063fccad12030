#include "audio/tones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

TEST(CallTones, NothingPlaysWhenGStreamerIsUnusable) {
    const ToneWorkerCounts before = tone_worker_counts();
    play_join_tone(false);
    play_leave_tone(false);
    const ToneWorkerCounts after = tone_worker_counts();
    EXPECT_EQ(after.started, before.started);
}

// Without a sound card the tones play into GStreamer's fallback sink; either way nothing waits
// for them and each worker stops its own pipeline.
TEST(CallTones, TonesInQuickSuccessionEachStopTheirOwnPipeline) {
    ASSERT_TRUE(init_gstreamer());
    const ToneWorkerCounts before = tone_worker_counts();
    play_join_tone(true);
    play_leave_tone(true);
    EXPECT_EQ(tone_worker_counts().started, before.started + 2);

    ASSERT_TRUE(workers_settle());
    const ToneWorkerCounts after = tone_worker_counts();
    EXPECT_EQ(after.finished, before.finished + 2);
    EXPECT_EQ(after.stopped, before.stopped + 2);
}

}  // namespace
}  // namespace chat
