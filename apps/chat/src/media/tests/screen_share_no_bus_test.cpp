/*
 * Checks that with no session bus to reach, picking a screen source gives none, and a share start
 * fails without ever calling the opener or publishing any media kind.
 */
#include <gtest/gtest.h>

#include <optional>

#include "media/screen_share.h"

namespace chat {
namespace {

// Run without DBUS_SESSION_BUS_ADDRESS, DISPLAY or a bus under XDG_RUNTIME_DIR.
TEST(ScreenShareWithoutBus, PicksNothingAndStartsNothing) {
    EXPECT_EQ(pick_screen_source(), std::nullopt);

    const ScreenSourcePicker picker = [] { return pick_screen_source(); };
    int openings = 0;
    const ScreenCaptureOpener<int> opener = [&](std::uint32_t, std::uint32_t, std::uint32_t) {
        ++openings;
        return std::optional<int>(1);
    };
    std::optional<int> capture;
    std::optional<welm_callstream::VideoStreamSender> sender;
    SimulatedMediaTransport transport;
    // The picker finds nothing, so the start fails before the opener runs and openings stays at 0.
    EXPECT_FALSE(start_screen_share(ScreenShareContext<int>{true, picker, opener, capture, sender, transport}));
    EXPECT_EQ(openings, 0);
    EXPECT_TRUE(transport.bookkeeping().published_kinds().empty());
}

}  // namespace
}  // namespace chat
