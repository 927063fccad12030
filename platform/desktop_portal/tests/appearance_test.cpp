// The desktop's appearance as the settings portal gives it, on a private session bus with a fake
// portal (fake_settings_portal.cpp) whose values the test changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "desktop_portal/appearance.h"
#include "glib_handles/glib_handles.h"

namespace desktop_portal {
namespace {

using namespace glib_handles;
using namespace std::chrono_literals;

// The fake portal, started with its first values; stopped with its owner.
class FakeSettings {
public:
    // Spawns FAKE_SETTINGS_PROGRAM with the three first values as arguments; changes are written
    // to its standard input and its answers read line by line from its standard output.
    FakeSettings(const char* color_scheme, const char* contrast, const char* text_scaling) {
        GError* raw_error = nullptr;
        process_.reset(g_subprocess_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &raw_error,
            FAKE_SETTINGS_PROGRAM, color_scheme, contrast, text_scaling, nullptr));
        ErrorPtr error(raw_error);
        // On a failed spawn `ready_` stays false, so tests stop at their
        // ASSERT_TRUE(fake.ready()).
        if (!process_) return;
        lines_.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        // Blocks until the fake prints its first line; anything but "ready" leaves the fixture not
        // ready.
        ready_ = next_line() == "ready";
    }
    ~FakeSettings() {
        if (!process_) return;
        // Closes the fake's standard input, then waits for the process to end.
        g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    bool ready() const { return ready_; }

    // Changes one value; returns once the fake has emitted SettingChanged.
    bool set(const std::string& key, const std::string& value) {
        // One line per change, key and value separated by a space: "color-scheme 2\n".
        const std::string line = key + " " + value + "\n";
        if (!g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_.get()), line.data(), line.size(),
                                       nullptr, nullptr, nullptr)) {
            return false;
        }
        // Returns only once the fake has answered the line, so a test that then waits on the watch
        // does not race the change itself.
        return next_line() == "changed";
    }

private:
    std::string next_line() {
        CharPtr line(g_data_input_stream_read_line(lines_.get(), nullptr, nullptr, nullptr));
        // End of stream or a read error gives the empty string, which matches neither "ready" nor
        // "changed".
        return line ? line.get() : "";
    }

    ObjectPtr<GSubprocess> process_;
    ObjectPtr<GDataInputStream> lines_;
    bool ready_ = false;
};

// Waits up to two seconds for the watch to see more than `seen` changes.
bool wait_for_change(const AppearanceWatch& watch, std::uint64_t seen) {
    // 200 polls of 10 ms each, which is about two seconds before giving up.
    for (int i = 0; i < 200 && watch.generation() <= seen; ++i) std::this_thread::sleep_for(10ms);
    return watch.generation() > seen;
}

TEST(PortalSetting, TakesKnownKeysOfTheirTypeAndRange) {
    struct Case {
        const char* name_space;
        const char* key;
        GVariant* value;  // floating
        Appearance expected;  // from an empty appearance; empty where refused
    };
    const Case cases[] = {
        {"org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0), {ColorScheme::NoPreference, {}, {}}},
        {"org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1), {ColorScheme::PreferDark, {}, {}}},
        {"org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2), {ColorScheme::PreferLight, {}, {}}},
        {"org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(3), {}},
        {"org.freedesktop.appearance", "color-scheme", g_variant_new_int32(1), {}},
        {"org.freedesktop.appearance", "contrast", g_variant_new_uint32(1), {{}, true, {}}},
        {"org.freedesktop.appearance", "contrast", g_variant_new_uint32(0), {{}, false, {}}},
        {"org.freedesktop.appearance", "contrast", g_variant_new_uint32(7), {}},
        {"org.freedesktop.appearance", "accent-color", g_variant_new_uint32(1), {}},
        // The older Read method's answer, boxed once more.
        {"org.freedesktop.appearance", "color-scheme", g_variant_new_variant(g_variant_new_uint32(2)),
         {ColorScheme::PreferLight, {}, {}}},
        {"org.gnome.desktop.interface", "color-scheme", g_variant_new_string("prefer-dark"),
         {ColorScheme::PreferDark, {}, {}}},
        {"org.gnome.desktop.interface", "color-scheme", g_variant_new_string("purple"), {}},
        {"org.gnome.desktop.interface", "text-scaling-factor", g_variant_new_double(1.5), {{}, {}, 1.5}},
        {"org.gnome.desktop.interface", "text-scaling-factor", g_variant_new_double(0.0), {}},
        {"org.gnome.desktop.interface", "text-scaling-factor", g_variant_new_double(-2.0), {}},
        {"org.gnome.desktop.interface", "text-scaling-factor", g_variant_new_double(INFINITY), {}},
        {"org.gnome.desktop.interface", "text-scaling-factor", g_variant_new_uint32(2), {}},
        {"org.gnome.desktop.a11y.interface", "high-contrast", g_variant_new_boolean(TRUE), {{}, true, {}}},
        {"org.gnome.desktop.interface", "high-contrast", g_variant_new_boolean(TRUE), {{}, true, {}}},
        {"org.gnome.desktop.a11y.interface", "high-contrast", g_variant_new_uint32(1), {}},
        {"org.example.other", "color-scheme", g_variant_new_uint32(1), {}},
    };
    for (const Case& c : cases) {
        VariantPtr value = adopt_variant(c.value);
        CharPtr printed(g_variant_print(value.get(), TRUE));
        SCOPED_TRACE(std::string(c.name_space) + " " + c.key + " " + printed.get());
        Appearance appearance;
        // Each case starts from an empty appearance, so the call must return true exactly when the
        // expected appearance is non-empty: color-scheme 3 is refused, returns false and leaves
        // everything unset.
        EXPECT_EQ(take_portal_setting(appearance, c.name_space, c.key, value.get()), c.expected != Appearance{});
        EXPECT_EQ(appearance, c.expected);
    }
}

TEST(PortalSetting, EachSettingFallsBackOnItsOwn) {
    const Appearance portal{ColorScheme::PreferLight, {}, {}};
    const Appearance gsettings{ColorScheme::PreferDark, true, 1.25};
    // The portal's colour scheme wins; contrast and scaling, unset in the portal, come from the
    // GSettings values.
    EXPECT_EQ(portal.or_else(gsettings), (Appearance{ColorScheme::PreferLight, true, 1.25}));
    // An empty appearance takes every setting from `fallback`.
    EXPECT_EQ(Appearance{}.or_else(gsettings), gsettings);
}

// The watch reads the portal at its start and follows its SettingChanged signal.
TEST(AppearanceWatch, FollowsThePortalsSettingsLive) {
    // Arguments are colour scheme, contrast and text scaling: 1 for dark, 0 for normal contrast,
    // 1.25.
    FakeSettings fake("1", "0", "1.25");
    ASSERT_TRUE(fake.ready());
    std::atomic<int> calls{0};
    // The constructor waits up to 5 s for the first reading, so `current()` below already shows
    // the fake's first values.
    AppearanceWatch watch([&] { ++calls; }, 5s);
    EXPECT_EQ(watch.current(), (Appearance{ColorScheme::PreferDark, false, 1.25}));

    // Counts taken before each change, so the checks look only at what that change brought.
    std::uint64_t seen = watch.generation();
    const int calls_before = calls.load();
    ASSERT_TRUE(fake.set("color-scheme", "2"));
    ASSERT_TRUE(wait_for_change(watch, seen));
    EXPECT_EQ(watch.current(), (Appearance{ColorScheme::PreferLight, false, 1.25}));
    EXPECT_GT(calls.load(), calls_before);

    seen = watch.generation();
    ASSERT_TRUE(fake.set("contrast", "1"));
    ASSERT_TRUE(wait_for_change(watch, seen));
    seen = watch.generation();
    ASSERT_TRUE(fake.set("text-scaling-factor", "2"));
    ASSERT_TRUE(wait_for_change(watch, seen));
    EXPECT_EQ(watch.current(), (Appearance{ColorScheme::PreferLight, true, 2.0}));

    // A value out of range changes nothing.
    seen = watch.generation();
    ASSERT_TRUE(fake.set("color-scheme", "9"));
    // Gives the watch time to react, so an unchanged generation shows that the refused value
    // really changed nothing.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watch.generation(), seen);
    EXPECT_EQ(watch.current(), (Appearance{ColorScheme::PreferLight, true, 2.0}));
}

// With no portal on the bus, every setting comes from GSettings.
TEST(AppearanceWatch, WithoutAPortalReadsGSettings) {
    // An empty callback, since this test only reads `current()`.
    AppearanceWatch watch({}, 5s);
    EXPECT_EQ(watch.current(), read_gsettings_appearance());
}

}  // namespace
}  // namespace desktop_portal
