#include <gtest/gtest.h>

#include <chrono>

#include "desktop_portal/screen_cast.h"

namespace desktop_portal {
namespace {

// Run without DBUS_SESSION_BUS_ADDRESS, DISPLAY or a bus under XDG_RUNTIME_DIR.
TEST(ScreenCastWithoutBus, GivesNoBus) {
    Runtime runtime;
    auto node = request_screen_cast(runtime, ScreenCastOptions{}, std::chrono::seconds(10));
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error().kind, Error::Kind::NoBus) << node.error().message;
}

}  // namespace
}  // namespace desktop_portal
