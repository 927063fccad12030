// The painting helpers drawn offscreen and checked at the pixels where a fault would show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "paint/colors.h"
#include "paint/paint.h"
#include "utf8/utf8.h"
#include "welm_ui/offscreen.h"

namespace chat {
namespace {

using welm_ui::Color;
using welm_ui::Rect;
using welm_ui::Transform;

const std::string kEllipsis = "\xE2\x80\xA6";

struct Rgb {
    int r, g, b;
};

Rgb rgb8(Color c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

// A dark-theme painting context over a recording scene, rendered on demand onto black.
struct Canvas {
    welm_ui::TextRenderer text;
    welm_ui::Scene scene;
    welm_ui::Theme theme = welm_ui::Theme::dark();
    PaintContext paint{scene, Transform::identity(), text, theme};
    welm_ui::OffscreenRenderer out;

    Canvas(std::uint32_t w, std::uint32_t h) : out(w, h) {}

    void render() { ASSERT_TRUE(out.render_resilient(scene, Transform::identity())); }

    Rgb at(int x, int y) const {
        const std::uint32_t p =
            out.argb_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                static_cast<int>(p & 0xFF)};
    }
    bool is(int x, int y, Rgb want, int tolerance = 2) const {
        const Rgb c = at(x, y);
        return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
               std::abs(c.b - want.b) <= tolerance;
    }
    // Whether any pixel of [x0, x1) x [y0, y1) is not black.
    bool any_ink(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const Rgb c = at(x, y);
                if (c.r + c.g + c.b > 0) return true;
            }
        }
        return false;
    }
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
const Color red{1, 0, 0, 1};
const Color green{0, 1, 0, 1};

TEST(PaintShapes, RadiusIsLimitedByTheShorterSide) {
    // A 30 x 12 rectangle with radius 20, drawn four times enlarged: the radius must become 6,
    // so the long edges stay straight from 6 to 24 and the ends are half circles.
    Canvas c(200, 120);
    c.paint.transform = Transform::scaling(4, 4);
    c.paint.fill_rounded_rect(Rect{10, 10, 40, 22}, red, 20);
    c.paint.stroke_rounded_rect(Rect{10, 25, 40, 37}, green, 20, 0.5);
    c.render();

    EXPECT_TRUE(c.is(66, 40, kRed));      // straight top edge just right of the corner arc
    EXPECT_TRUE(c.is(134, 87, kRed));     // straight bottom edge just left of the corner arc
    EXPECT_TRUE(c.is(41, 64, kRed));      // the far left of the half circle
    EXPECT_TRUE(c.is(42, 42, kBlack));    // outside the corner arc
    EXPECT_TRUE(c.is(66, 100, kGreen));   // the outline's straight top edge
    EXPECT_TRUE(c.is(100, 124, kBlack));  // inside the outline
    EXPECT_TRUE(c.is(42, 102, kBlack));   // outside its corner arc
}

TEST(PaintShapes, EmptyRectanglesDrawNothing) {
    Canvas c(100, 100);
    for (const Rect& r :
         {Rect{20, 20, 20, 80}, Rect{20, 80, 80, 20}, Rect{50, 50, 40, 60}, Rect{30, 30, 30, 30}}) {
        c.paint.fill_rect(r, red);
        c.paint.fill_rounded_rect(r, red, 4);
        c.paint.stroke_rounded_rect(r, red, 4, 6);
    }
    c.render();
    EXPECT_FALSE(c.any_ink(0, 0, 100, 100));
}

TEST(PaintShapes, ClipHoldsUntilPoppedAndFollowsTheTransform) {
    Canvas c(100, 100);
    c.paint.transform = Transform::translation(10, 0);
    c.paint.push_clip(Rect{20, 20, 60, 60});  // (30, 20) to (70, 60) on the canvas
    EXPECT_EQ(c.scene.layer_depth(), 1u);
    c.paint.fill_rect(Rect{-10, 0, 90, 100}, red);
    c.scene.pop_layer();
    c.paint.fill_rect(Rect{70, 70, 80, 80}, green);
    c.render();

    EXPECT_TRUE(c.is(30, 20, kRed));
    EXPECT_TRUE(c.is(69, 59, kRed));
    EXPECT_FALSE(c.any_ink(0, 0, 30, 70));
    EXPECT_FALSE(c.any_ink(70, 0, 100, 70));
    EXPECT_FALSE(c.any_ink(30, 60, 70, 80));
    EXPECT_TRUE(c.is(85, 75, kGreen));  // drawn after the pop, unclipped
}

TEST(PaintShapes, CirclesAndHairline) {
    Canvas c(100, 100);
    c.paint.fill_circle(25, 25, 10, red);
    c.paint.stroke_circle(70, 25, 10, 4, green);
    c.paint.fill_circle(50, 50, 0, red);  // no radius, nothing
    c.paint.stroke_hline(10, 90, 80, red);
    c.render();

    EXPECT_TRUE(c.is(25, 25, kRed));
    EXPECT_TRUE(c.is(25, 36, kBlack));
    EXPECT_TRUE(c.is(80, 25, kGreen));  // on the ring
    EXPECT_TRUE(c.is(70, 25, kBlack));  // inside it
    EXPECT_FALSE(c.any_ink(40, 40, 60, 60));
    // One pixel row, from x0 to x1.
    EXPECT_TRUE(c.is(12, 80, kRed));
    EXPECT_TRUE(c.is(88, 80, kRed));
    EXPECT_FALSE(c.any_ink(0, 79, 100, 80));
    EXPECT_FALSE(c.any_ink(0, 81, 100, 82));
    EXPECT_FALSE(c.any_ink(92, 78, 100, 82));
}

TEST(PaintText, DrawsAtItsTopLeftCornerAndReturnsItsSize) {
    Canvas c(240, 100);
    c.paint.transform = Transform::translation(5, 5);
    EXPECT_EQ(c.paint.draw_text("", Color::white(), 20, 10, 10), (welm_ui::Size{0, 0}));

    const welm_ui::Size bold =
        c.paint.draw_text("WWWW", Color::white(), welm_ui::weight::bold, 20, 15, 25);
    const welm_ui::TextSize measured = c.text.measure_weighted("WWWW", 20, welm_ui::weight::bold);
    EXPECT_EQ(bold, (welm_ui::Size{measured.width, measured.height}));
    // The default weight is the regular one.
    EXPECT_EQ(c.paint.draw_text("WWWW", Color::white(), 20, 300, 300).width,
              static_cast<double>(c.text.measure("WWWW", 20).width));
    EXPECT_NE(c.text.measure("WWWW", 20).width, measured.width);
    c.render();

    // Ink only inside the measured box at (20, 30) on the canvas.
    const int right = 20 + static_cast<int>(std::ceil(bold.width));
    const int bottom = 30 + static_cast<int>(std::ceil(bold.height));
    EXPECT_TRUE(c.any_ink(20, 30, right, bottom));
    EXPECT_FALSE(c.any_ink(0, 0, 240, 29));
    EXPECT_FALSE(c.any_ink(0, 0, 19, 100));
    EXPECT_FALSE(c.any_ink(right + 1, 0, 240, 100));
    EXPECT_FALSE(c.any_ink(0, bottom + 1, 240, 100));
}

TEST(PaintText, FitText) {
    Canvas c(240, 60);
    const PaintContext& p = c.paint;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string long_text = "The quick brown fox jumps over the lazy dog";

    EXPECT_EQ(p.fit_text(long_text, 15, 0), "");
    EXPECT_EQ(p.fit_text(long_text, 15, -3), "");
    EXPECT_EQ(p.fit_text(long_text, 15, nan), "");
    EXPECT_EQ(p.fit_text("", 15, 100), "");
    EXPECT_EQ(p.fit_text("Short", 15, 500), "Short");
    const double exact = c.text.measure(long_text, 15).width;
    EXPECT_EQ(p.fit_text(long_text, 15, exact), long_text);  // not wider counts as fitting
    EXPECT_EQ(p.fit_text(long_text, 15, 1), kEllipsis);      // not even "T…" fits

    // Cut texts fit, and keep the longest prefix that does.
    struct Case {
        std::string text;
        double width;
    };
    for (const Case& k : std::vector<Case>{
             {long_text, 100},
             {long_text, exact - 0.5},
             {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x9A\x80 \xE6\xBC\xA2\xE5\xAD\x97 caf\xC3\xA9s", 60},
             {"bad \xC3 bytes \xFF in the middle of it", 70}}) {
        const std::string fitted = p.fit_text(k.text, 15, k.width);
        ASSERT_GE(fitted.size(), kEllipsis.size()) << k.text;
        ASSERT_EQ(fitted.substr(fitted.size() - kEllipsis.size()), kEllipsis) << k.text;
        const std::string prefix = fitted.substr(0, fitted.size() - kEllipsis.size());
        ASSERT_EQ(k.text.compare(0, prefix.size(), prefix), 0) << fitted;
        ASSERT_LT(prefix.size(), k.text.size());
        EXPECT_LE(c.text.measure(fitted, 15).width, k.width) << fitted;
        const std::size_t next = welm::utf8::sequence_at(k.text, prefix.size()).length;
        EXPECT_GT(c.text.measure(prefix + k.text.substr(prefix.size(), next) + kEllipsis, 15).width,
                  k.width)
            << fitted;
        if (welm::utf8::is_valid(k.text)) {
            EXPECT_TRUE(welm::utf8::is_valid(fitted)) << fitted;
        }
    }

    // Drawn, the cut text stays within its width.
    c.paint.draw_text(p.fit_text(long_text, 15, 100), Color::white(), 15, 10, 10);
    c.render();
    EXPECT_TRUE(c.any_ink(10, 10, 110, 40));
    EXPECT_FALSE(c.any_ink(111, 0, 240, 60));
}

TEST(PaintAvatar, PresenceDotOnARing) {
    // Centre (60, 60), radius 50: the dot is centred at (96, 96) with radius 16, its ring 18.
    const welm_ui::Theme theme = welm_ui::Theme::dark();
    for (const std::optional<Presence> presence :
         {std::optional<Presence>{}, std::optional{Presence::Online},
          std::optional{Presence::Dnd}}) {
        Canvas c(130, 130);
        c.paint.draw_avatar("Quinn", 10, presence, 60, 60, 50);
        c.render();
        const Rgb disc = rgb8(theme.palette_2);  // slot 10 is slot 2
        EXPECT_TRUE(c.is(60, 15, disc));
        if (presence) {
            EXPECT_TRUE(c.is(96, 96, rgb8(presence_color(theme, *presence))));
            EXPECT_TRUE(c.is(96, 78, rgb8(theme.window_background), 12));  // the ring over the disc
        } else {
            EXPECT_TRUE(c.is(96, 78, disc));
        }
    }
}

}  // namespace
}  // namespace chat
