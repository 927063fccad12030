// The palette and presence tables, colour mixing and the two contrast helpers. Expected colours
// of the contrast helpers were worked out independently of this code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "paint/colors.h"

namespace chat {
namespace {

using welm_ui::Color;
using welm_ui::Theme;

Color hex(std::uint32_t rgb) {
    return Color::rgb8(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                       static_cast<std::uint8_t>(rgb));
}

// The colour as 0xRRGGBB (channels rounded to 8 bits) and its alpha.
std::uint32_t packed(Color c) {
    const auto channel = [](float v) {
        return static_cast<std::uint32_t>(std::lround(v * 255.0f));
    };
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

TEST(PaintPalette, SlotsInOrderForEveryTheme) {
    for (const Theme& theme : {Theme::dark(), Theme::light(), Theme::high_contrast()}) {
        const Color expected[8] = {theme.accent,      theme.online,    theme.palette_2,
                                   theme.idle,        theme.palette_4, theme.palette_5,
                                   theme.accent_text, theme.danger};
        for (std::uint64_t slot = 0; slot < 8; ++slot) {
            EXPECT_EQ(palette_color(theme, slot), expected[slot]) << slot;
            EXPECT_EQ(palette_color(theme, slot + 8), expected[slot]) << slot;
            EXPECT_EQ(palette_color(theme, slot | 0xFFFF'FFFF'FFFF'FFF8u), expected[slot]) << slot;
            for (std::uint64_t other = 0; other < slot; ++other) {
                EXPECT_NE(expected[slot], expected[other])
                    << "slots " << other << " and " << slot << " look alike";
            }
        }
        // A colour slot stored as a negative number still picks by its low three bits.
        const std::int64_t stored = -1;
        EXPECT_EQ(palette_color(theme, static_cast<std::uint64_t>(stored)), theme.danger);
    }
}

TEST(PaintPalette, PresenceDotColours) {
    const Theme theme = Theme::light();
    EXPECT_EQ(presence_color(theme, Presence::Online), theme.online);
    EXPECT_EQ(presence_color(theme, Presence::Idle), theme.idle);
    EXPECT_EQ(presence_color(theme, Presence::Dnd), theme.danger);
    EXPECT_EQ(presence_color(theme, Presence::Offline), theme.offline);
    // The idle dot shares its colour with palette slot 3.
    EXPECT_EQ(presence_color(theme, Presence::Idle), palette_color(theme, 3));
}

TEST(PaintMixColors, EdgeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Color a, b;
        double t;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {hex(0x102030), hex(0xF0E0D0).with_alpha(0.3f), 1.5, 0xF0E0D0},   // t above 1 is 1
        {hex(0x102030).with_alpha(0.2f), hex(0xF0E0D0), -0.5, 0x102030},  // below 0 is 0
        {hex(0x102030), hex(0xF0E0D0), nan, 0x102030},                    // not a number is 0
        {hex(0x000000), hex(0xFFFFFF), 0.5, 0x808080},                    // 127.5 rounds up
        {hex(0xFFFFFF), hex(0x000000), 0.5, 0x808080},                    // 127.5 again, from above
        {hex(0x0A0A0A), hex(0x141414), 0.25, 0x0D0D0D},                   // 12.5 rounds up
        {Color{1.5f, -0.5f, 0.5f, 1.0f}, Color::black(), 0.0, 0xFF0080},  // channels read as 8 bits
    };
    for (const Case& c : cases) {
        const Color mixed = mix_colors(c.a, c.b, c.t);
        EXPECT_EQ(packed(mixed), c.expected) << std::hex << c.expected;
        EXPECT_EQ(mixed.a, 1.0f);
    }
}

TEST(PaintLightenColor, SaturatesEachChannelAndDropsTheTopByte) {
    EXPECT_EQ(lighten_color(0x10F0FF, 32), 0x30FFFFu);
    EXPECT_EQ(lighten_color(0xAB10F0FF, 32), 0x30FFFFu);
    EXPECT_EQ(lighten_color(0x123456, 0), 0x123456u);
    EXPECT_EQ(lighten_color(0x010203, 0xFFFFFFFF), 0xFFFFFFu);
}

TEST(PaintEnsureContrast, KeepsAColourThatAlreadyReads) {
    const Color c = hex(0x202124).with_alpha(0.5f);
    EXPECT_EQ(ensure_contrast(c, Color::white(), Color::black(), 4.5), c);
}

TEST(PaintEnsureContrast, StepsTowardTheExtremesInOrder) {
    struct Case {
        const char* what;
        std::uint32_t colour, background;
        double target;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        // Light background: darkened first, 7 of 24 steps toward black.
        {"white background", 0x9EA3AC, 0xFFFFFF, 4.5, 0x70737A},
        // Dark background: lightened, 2 of 24 steps toward white.
        {"dark background", 0x9EA3AC, 0x1C1D21, 7.0, 0xA6ABB3},
        // Luminance 0.30: white comes first but reaches only 3.0, so black (step 18) answers.
        {"second extreme", 0xA0A0A0, 0x959595, 4.5, 0x282828},
        // Out of reach: the step with the highest contrast, black itself; the red fallback
        // contrasts less.
        {"unreachable", 0x808080, 0xFFFFFF, 22.0, 0x000000},
    };
    for (const Case& c : cases) {
        const Color out =
            ensure_contrast(hex(c.colour), hex(c.background), hex(0xFF0000), c.target);
        EXPECT_EQ(packed(out), c.expected) << c.what;
        EXPECT_EQ(out.a, 1.0f) << c.what;
    }
}

TEST(PaintContrastToward, MovesTowardItsColourThenFallsBack) {
    const Color white = Color::white();
    const Color already = hex(0x0040A0);
    EXPECT_EQ(contrast_toward(already, hex(0x000000), white, 4.5), already);
    // 6 of 16 steps from the light blue toward the dark one reach 3.0.
    EXPECT_EQ(packed(contrast_toward(hex(0xA0C0FF), hex(0x0040A0), white, 3.0)), 0x6490DBu);
    // The grey it moves toward is too light itself: that grey is pushed toward black instead.
    EXPECT_EQ(packed(contrast_toward(hex(0xF0F0F0), hex(0xD0D0D0), white, 4.5)), 0x717171u);
}

}  // namespace
}  // namespace chat
