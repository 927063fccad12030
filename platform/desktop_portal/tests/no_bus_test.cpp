#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "desktop_portal/appearance.h"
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

// Without a bus the desktop says nothing, and neither GSettings without its schemas: a missing
// schema is not asked for (GSettings would end the process).
TEST(AppearanceWithoutBus, SaysNothing) {
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    unsetenv("GSETTINGS_SCHEMA_DIR");
    EXPECT_EQ(read_gsettings_appearance(), Appearance{});
    AppearanceWatch watch({}, std::chrono::seconds(5));
    EXPECT_EQ(watch.current(), Appearance{});
}

}  // namespace
}  // namespace desktop_portal
