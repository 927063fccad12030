/*
 * Checks the library's small shared helpers against fixed expectations: byte formatting, full
 * Unicode lower-casing, WCAG luminance and contrast, theme colour helpers and text tokens, text
 * scale and easing, rectangle and transform geometry, and the presence colour and permission
 * contexts. Most tests are tables of input and expected output run in a loop, with the input
 * streamed into the failure message so a broken row names itself. Themes are rebuilt from their
 * factory functions in each test, so no state is shared and the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "welm_ui/color.h"
#include "welm_ui/context.h"
#include "welm_ui/format.h"
#include "welm_ui/geometry.h"
#include "welm_ui/theme.h"
#include "welm_ui/utf8.h"

namespace {

using namespace welm_ui;

// Units step by 1024, with one decimal from KB up. A value that would round to 1024.0 in one unit
// moves to the next: 1048575 bytes is 1023.999 KB, so it reads 1.0 MB. GB is the last unit, so the
// uint64 maximum stays in GB, since 2^64 / 2^30 rounds to 17179869184.0.
TEST(FormatBytes, UnitsAndRounding) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {84992, "83.0 KB"},
        {132480, "129.4 KB"},
        {1048575, "1.0 MB"},  // would read 1024.0 KB
        {1258291, "1.2 MB"},
        {33554432, "32.0 MB"},
        {5ULL << 30, "5.0 GB"},
        {2048ULL << 30, "2048.0 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},
    };
    // Streaming the byte count names the row that failed.
    for (const auto& c : cases) EXPECT_EQ(format::bytes(c.bytes), c.text) << c.bytes;
}

// Full lower-casing: the capital sigma becomes final only where it ends a word, looking past
// case-ignorable characters on both sides.
TEST(Utf8, FullLowerCase) {
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"ABC \xc3\x89t\xc3\xa9", "abc \xc3\xa9t\xc3\xa9"},
        {"\u0391\u03a3", "\u03b1\u03c2"},              // ΑΣ: ends the word
        {"\u0391\u03a3\u0391", "\u03b1\u03c3\u03b1"},  // inside a word
        {"\u03a3", "\u03c3"},                          // alone: no letter before it
        {"1\u03a3", "1\u03c3"},
        {"\u0391\u03a3 1", "\u03b1\u03c2 1"},
        {"\u0391\u03a30.txt", "\u03b1\u03c20.txt"},
        {"\u0391\u03a3.txt", "\u03b1\u03c3.txt"},  // "." is skipped: a letter follows
        {"\u0391\u03a3'\u0391", "\u03b1\u03c3'\u03b1"},
        {"\u0391\u0301\u03a3", "\u03b1\u0301\u03c2"},  // a mark between letter and sigma
        {"\u0391\u03a3\u02b0", "\u03b1\u03c2\u02b0"},  // a modifier letter is skipped
        {"\u24d0\u03a3", "\u24d0\u03c2"},              // a circled letter is cased
        {"\u0130", "i\u0307"},                         // the same in every locale
        {"I", "i"},
        {"\u01c5", "\u01c6"},
        {"\u2163 \u24b6", "\u2173 \u24d0"},  // Roman numeral four, circled A
        {"A\xff\u03a3", "a\xff\u03c3"},      // stray bytes stay, and are no letter
        {"", ""},
    };
    // Each row is checked on its own, so one wrong sigma does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(utf8::to_lower(c.text), c.lower) << c.text;
}

// The WCAG ratio puts the lighter colour on top, so the order of the arguments does not matter:
// white on black is (1 + 0.05) / (0 + 0.05) = 21. Pure red's luminance is the red coefficient
// alone, because green and blue add nothing.
TEST(Contrast, WcagDefinitions) {
    EXPECT_NEAR(a11y::contrast_ratio(Color::white(), Color::black()), 21.0, 1e-9);
    EXPECT_NEAR(a11y::contrast_ratio(Color::black(), Color::white()), 21.0, 1e-9);
    EXPECT_NEAR(a11y::contrast_ratio(Color::rgb8(0x77, 0x77, 0x77), Color::white()), 4.48, 0.01);
    EXPECT_NEAR(a11y::relative_luminance(Color::rgb8(255, 0, 0)), 0.2126, 1e-9);
    // Alpha does not count.
    EXPECT_DOUBLE_EQ(a11y::relative_luminance(Color::white().with_alpha(0.1f)), 1.0);
}

// lift blends panel_surface toward primary_text. At factor 1.0 a channel moves 8 % of the way, and
// at 0.0 it is the surface unchanged. hairline_on picks white on the dark surface and black on the
// light one, with the given byte over 255 as alpha.
TEST(Colors, LiftAndHairline) {
    const Theme dark = Theme::dark();
    const Color lifted = Colors::lift(dark, 1.0);
    EXPECT_NEAR(lifted.r, dark.panel_surface.r + (dark.primary_text.r - dark.panel_surface.r) * 0.08, 1e-6);
    EXPECT_EQ(Colors::lift(dark, 0.0), dark.panel_surface);
    // A larger factor lifts further toward the text colour on a dark theme.
    EXPECT_GT(Colors::lift(dark, 0.72).g, Colors::lift(dark, 0.35).g);

    EXPECT_EQ(Colors::hairline_on(dark.panel_surface, 26), Color::white().with_alpha(26 / 255.0f));
    EXPECT_EQ(Colors::hairline_on(Theme::light().panel_surface, 51), Color::black().with_alpha(51 / 255.0f));
}

TEST(Colors, TextOnAFilledShapeReachesAaOutsideTheDarkTheme) {
    const Theme dark = Theme::dark();
    const Theme light = Theme::light();
    const Theme high = Theme::high_contrast();
    struct Case {
        const char* name;
        const Theme& theme;
        Color fill;
        Color expect;
    } cases[] = {
        {"dark keeps white, even on its light fills", dark, dark.idle, Color::white()},
        {"high contrast: dark ink on the yellow accent", high, high.accent, Color::black()},
        {"high contrast: dark ink on the danger fill", high, high.danger, Color::black()},
        {"light: white on the blue accent", light, light.accent, Color::white()},
        {"light: dark ink on the green", light, light.online, Color::black()},
        {"light: white where it just reaches 4.5:1", light, light.danger, Color::white()},
        {"light: dark ink where white falls just short", light, light.palette_5, Color::black()},
        {"light: the fill's alpha does not count", light, light.accent.with_alpha(0.2f), Color::white()},
    };
    // text_on chooses only between white and black ink, so each row names one of the two.
    for (const Case& c : cases) {
        EXPECT_EQ(Colors::text_on(c.theme, c.fill), c.expect) << c.name;
    }
    // Outside the dark theme every fill of the palette gets ink of at least 4.5:1.
    for (const Theme* theme : {&light, &high}) {
        // Every filled palette colour of both themes is tried, not only the rows above.
        for (Color fill : {theme->accent, theme->online, theme->palette_2, theme->idle, theme->palette_4,
                           theme->palette_5, theme->accent_text, theme->danger, theme->active}) {
            EXPECT_GE(a11y::contrast_ratio(Colors::text_on(*theme, fill), fill), 4.5);
        }
    }
}

// Primary text must reach 7:1 in high contrast and 4.5:1 elsewhere. Secondary and link text must
// reach 4.5:1 on every surface of every theme.
TEST(Theme, TextTokensMeetContrastOnTheirSurfaces) {
    struct Named {
        const char* name;
        Theme theme;
        double minimum;
    } themes[] = {{"dark", Theme::dark(), 4.5}, {"light", Theme::light(), 4.5}, {"high contrast", Theme::high_contrast(), 7.0}};
    for (const auto& t : themes) {
        const Theme& th = t.theme;
        for (Color surface : {th.window_background, th.panel_surface, th.popup_surface}) {
            EXPECT_GE(a11y::contrast_ratio(th.primary_text, surface), t.minimum) << t.name;
            EXPECT_GE(a11y::contrast_ratio(th.secondary_text, surface), 4.5) << t.name;
            EXPECT_GE(a11y::contrast_ratio(th.link_text, surface), 4.5) << t.name;
        }
    }
    // High contrast keeps every palette colour readable on the window background.
    const Theme hc = Theme::high_contrast();
    for (Color c : {hc.accent, hc.online, hc.palette_2, hc.idle, hc.palette_4, hc.palette_5, hc.accent_text, hc.danger,
                    hc.offline}) {
        EXPECT_GE(a11y::contrast_ratio(c, hc.window_background), 4.5);
    }
}

TEST(Theme, TextScaleAndMotionSettings) {
    const Theme dark = Theme::dark();
    EXPECT_EQ(dark.text_scale, 1.0f);
    EXPECT_FALSE(dark.reduced_motion);
    EXPECT_EQ(dark.motion_duration_ms, 180u);
    EXPECT_EQ(dark.with_text_scale(1.5f).text_scale, 1.5f);
    for (float bad : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(dark.with_text_scale(bad).text_scale, 1.0f) << bad;
    }
    EXPECT_TRUE(dark.with_reduced_motion(true).reduced_motion);

    EXPECT_DOUBLE_EQ(ease(Easing::CubicOut, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(ease(Easing::CubicOut, 0.5), 0.875);
    EXPECT_DOUBLE_EQ(ease(Easing::CubicOut, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(ease(Easing::CubicInOut, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(ease(Easing::Linear, std::nan("")), 0.0);
}

// Rect is {left, top, right, bottom}. contains includes the left and top edges but excludes the
// right (30) and bottom (40). A width of zero or less makes it empty.
TEST(Geometry, RectAndTransform) {
    const Rect r{10, 20, 30, 40};
    EXPECT_TRUE(r.contains({10, 20}));
    EXPECT_FALSE(r.contains({30, 25}));
    EXPECT_FALSE(r.contains({15, 40}));
    EXPECT_TRUE((Rect{5, 5, 5, 10}).is_empty());
    EXPECT_TRUE((Rect{5, 5, 4, 10}).is_empty());

    // translated applies its offset before the existing scale: (1 + 3) * 2 = 8 and (1 + 4) * 2 =
    // 10.
    const Transform t = Transform::scaling(2, 2).translated(3, 4);
    EXPECT_EQ(t.apply({1, 1}), (Point{8, 10}));
    // multiplied applies its argument first: (1, 1) scaled to (2, 3), then moved by 100, gives
    // (102, 3).
    const Transform u = Transform::translation(100, 0).multiplied(Transform::scaling(2, 3));
    EXPECT_EQ(u.apply({1, 1}), (Point{102, 3}));
}

TEST(Presence, UserColorIsAStablePaletteColor) {
    const Theme dark = Theme::dark();
    // FNV-1a 64 of "" is 0xcbf29ce484222325: slot 5.
    EXPECT_EQ(presence::user_color(""), dark.palette_5);
    // The colour depends only on the id, so the same user keeps the same colour across calls and
    // contexts.
    EXPECT_EQ(presence::user_color("u_kim"), presence::user_color("u_kim"));
    EXPECT_EQ(PresenceCtx::empty().color_for("u_kim"), presence::user_color("u_kim"));
    EXPECT_TRUE(PermissionContext::permissive().check(AccessRequest::Write));
    EXPECT_FALSE(PermissionContext::read_only().check(AccessRequest::Write));
    // read_only refuses Write but still grants Read.
    EXPECT_TRUE(PermissionContext::read_only().check(AccessRequest::Read));
}

}  // namespace
