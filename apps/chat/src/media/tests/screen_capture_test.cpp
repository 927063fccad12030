// Run by with-pipewire.sh, which starts a private PipeWire session with one video source node and
// passes its id in WELM_TEST_PIPEWIRE_NODE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "media/pipelines.h"

namespace chat {
namespace {

using namespace std::chrono_literals;

TEST(ScreenCapture, PullsScaledRgbaPicturesFromAPipeWireNode) {
    const char* node = std::getenv("WELM_TEST_PIPEWIRE_NODE");
    ASSERT_NE(node, nullptr) << "run through with-pipewire.sh";
    const auto node_id = static_cast<std::uint32_t>(std::stoul(node));

    auto screen = open_screen_capture(node_id, 1280, 960, 20s);
    ASSERT_TRUE(screen);
    std::optional<std::vector<std::uint8_t>> frame;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!(frame = pull_latest_video_frame(*screen)) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 1280u * 960u * 4u);
}

}  // namespace
}  // namespace chat
