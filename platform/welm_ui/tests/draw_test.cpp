// Offscreen drawing: a scene with shapes, layers, clipped and ellipsised text and an emoji,
// rendered without a display and checked at probe points.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "welm_ui/avatar.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace {

using namespace welm_ui;

struct Rgb {
    int r, g, b;
};

Rgb rgb_at(const OffscreenRenderer& out, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t p = out.argb_at(x, y);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

bool near(Rgb a, Rgb b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Whether any pixel of the device rectangle [x0, x1) x [y0, y1) is not black.
bool any_ink(const OffscreenRenderer& out, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Rgb c = rgb_at(out, x, y);
            if (c.r + c.g + c.b > 0) return true;
        }
    }
    return false;
}

const char* kLongLine = "The quick brown fox jumps over the lazy dog";

// The probe scene, in a 320 x 200 logical canvas.
void paint_probe_scene(Scene& scene, TextRenderer& text) {
    // (The scene's device scale only places one-pixel lines.)
    const Transform id = Transform::identity();
    scene.fill(Rect{10, 10, 110, 60}, Color{1, 0, 0, 1}, id);
    scene.fill(RoundedRect{{130, 10, 230, 60}, 20}, Color{0, 1, 0, 1}, id);
    scene.stroke(Circle{{280, 35}, 20}, StrokeStyle{4}, Color{0, 0, 1, 1}, id);

    // Half-opacity layer clipped to its rectangle.
    scene.push_layer(BlendMode::Normal, 0.5f, Rect{10, 70, 110, 120}, id);
    scene.fill(Rect{0, 60, 200, 200}, Color::white(), id);
    scene.pop_layer();

    // Text cut by a clip.
    scene.push_clip(Rect{130, 70, 180, 100}, id);
    text.draw_text_weighted(scene, id.translated(130, 72), "WWWWWWWWWW", 20, weight::bold, Color::white());
    scene.pop_layer();

    // A line cut with an ellipsis at 100.
    TextStyle style;
    style.size = 15;
    style.wrap_width = 100;
    style.ellipsize = true;
    TextLayout line = text.layout(kLongLine, style);
    text.draw_layout(scene, id.translated(10, 130), line, Color::white());

    // An emoji on grey.
    scene.fill(Rect{200, 125, 250, 175}, Color{0.5f, 0.5f, 0.5f, 1}, id);
    text.draw_text_weighted(scene, id.translated(205, 130), "\xF0\x9F\x9A\x80", 30, weight::regular, Color::white());

    // A hairline.
    scene.stroke(Line{{10, 190}, {300, 190}}, StrokeStyle{1}, Color::white(), id);
}

TEST(Offscreen, ProbeScene) {
    TextRenderer text;
    Scene scene;
    paint_probe_scene(scene, text);
    OffscreenRenderer out(320, 200);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    ASSERT_EQ(out.pixel_width(), 320u);

    EXPECT_TRUE(near(rgb_at(out, 60, 35), {255, 0, 0}));
    EXPECT_TRUE(near(rgb_at(out, 5, 5), {0, 0, 0}));  // the canvas is opaque black
    EXPECT_TRUE(near(rgb_at(out, 180, 35), {0, 255, 0}));
    EXPECT_TRUE(near(rgb_at(out, 131, 11), {0, 0, 0}));  // outside the rounded corner
    EXPECT_TRUE(near(rgb_at(out, 300, 35), {0, 0, 255}, 40));  // on the ring
    EXPECT_TRUE(near(rgb_at(out, 280, 35), {0, 0, 0}));        // inside the ring
    EXPECT_TRUE(near(rgb_at(out, 60, 95), {128, 128, 128}, 2));  // half opacity
    EXPECT_TRUE(near(rgb_at(out, 60, 65), {0, 0, 0}));    // above the layer's clip
    EXPECT_TRUE(near(rgb_at(out, 150, 110), {0, 0, 0}));  // right of the layer's clip

    // Clipped text: ink inside the clip, none right of it.
    EXPECT_TRUE(any_ink(out, 130, 70, 180, 100));
    EXPECT_FALSE(any_ink(out, 180, 66, 200, 104));

    // The ellipsised line keeps within its 100 px.
    EXPECT_TRUE(any_ink(out, 10, 128, 110, 150));
    EXPECT_FALSE(any_ink(out, 111, 128, 199, 150));

    // The emoji is in colour: some pixel far from grey.
    int most_saturated = 0;
    for (int y = 125; y < 175; ++y) {
        for (int x = 200; x < 250; ++x) {
            const Rgb c = rgb_at(out, x, y);
            most_saturated = std::max(most_saturated, std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}));
        }
    }
    EXPECT_GT(most_saturated, 120);

    // The hairline covers exactly one pixel row.
    EXPECT_TRUE(near(rgb_at(out, 150, 190), {255, 255, 255}));
    EXPECT_TRUE(near(rgb_at(out, 150, 189), {0, 0, 0}));
    EXPECT_TRUE(near(rgb_at(out, 150, 191), {0, 0, 0}));
}

// The renderer's pixels are exactly those of the scene composited by cairo over opaque black,
// alpha included, whatever the transform and device scale.
TEST(Offscreen, SameAsTheSceneCompositedOverBlack) {
    struct Case {
        const char* name;
        Transform transform;
        double device_scale;
    };
    const Case cases[] = {
        {"identity", Transform::identity(), 1.0},
        {"moved by a fraction", Transform::translation(7.5, -3.25), 1.0},
        {"scaled", Transform::scaling(1.5, 0.75), 1.0},
        {"device scale 2", Transform::identity(), 2.0},
    };
    TextRenderer text;
    for (const Case& c : cases) {
        Scene scene;
        paint_probe_scene(scene, text);
        OffscreenRenderer out(320, 200, c.device_scale);
        ASSERT_TRUE(out.render_resilient(scene, c.transform)) << c.name;

        cairo_surface_t* expected = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, static_cast<int>(out.pixel_width()), static_cast<int>(out.pixel_height()));
        cairo_surface_set_device_scale(expected, c.device_scale, c.device_scale);
        cairo_t* cr = cairo_create(expected);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        const Transform& t = c.transform;
        const cairo_matrix_t m{t.xx, t.yx, t.xy, t.yy, t.x0, t.y0};
        cairo_transform(cr, &m);
        cairo_set_source_surface(cr, scene.recording_surface(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(expected);

        const unsigned char* data = cairo_image_surface_get_data(expected);
        const int stride = cairo_image_surface_get_stride(expected);
        int differing = 0;
        for (std::uint32_t y = 0; y < out.pixel_height(); ++y) {
            for (std::uint32_t x = 0; x < out.pixel_width(); ++x) {
                std::uint32_t want = 0;
                std::memcpy(&want, data + static_cast<std::size_t>(y) * stride + x * 4, sizeof want);
                if (out.argb_at(x, y) != want) ++differing;
            }
        }
        cairo_surface_destroy(expected);
        EXPECT_EQ(differing, 0) << c.name;
    }
}

TEST(Offscreen, DeviceScaleTwoDrawsTheSameSceneSharper) {
    TextRenderer text;
    Scene scene(2.0);
    paint_probe_scene(scene, text);
    OffscreenRenderer out(320, 200, 2.0);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    ASSERT_EQ(out.pixel_width(), 640u);
    ASSERT_EQ(out.pixel_height(), 400u);
    EXPECT_TRUE(near(rgb_at(out, 120, 70), {255, 0, 0}));
    EXPECT_TRUE(near(rgb_at(out, 120, 190), {128, 128, 128}, 2));
    EXPECT_FALSE(any_ink(out, 222, 256, 398, 300));  // right of the ellipsised line
    // A one-pixel line is two device rows at scale 2, both full.
    EXPECT_TRUE(near(rgb_at(out, 300, 379), {255, 255, 255}));
    EXPECT_TRUE(near(rgb_at(out, 300, 380), {255, 255, 255}));
    EXPECT_TRUE(near(rgb_at(out, 300, 378), {0, 0, 0}));
    EXPECT_TRUE(near(rgb_at(out, 300, 381), {0, 0, 0}));
}

TEST(Offscreen, PngIsDeterministicAndSized) {
    std::vector<std::uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        TextRenderer text;
        Scene scene;
        paint_probe_scene(scene, text);
        OffscreenRenderer out(320, 200);
        ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
        auto png = out.encode_png();
        ASSERT_TRUE(png);
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
                  (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
        const auto be32 = [&](std::size_t at) {
            return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
                   (std::uint32_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
        };
        EXPECT_EQ(be32(16), 320u);
        EXPECT_EQ(be32(20), 200u);
        if (run == 0) {
            first = std::move(*png);
        } else {
            EXPECT_EQ(*png, first);
        }
    }
}

TEST(Offscreen, PngHoldsExactlyTheRenderedPixels) {
    TextRenderer text;
    Scene scene;
    paint_probe_scene(scene, text);
    OffscreenRenderer out(320, 200);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    auto png = out.encode_png();
    ASSERT_TRUE(png);
    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at = 0;
    } reader{&*png};
    cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    ASSERT_EQ(cairo_surface_status(decoded), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(decoded), 320);
    ASSERT_EQ(cairo_image_surface_get_height(decoded), 200);
    int differing = 0;
    for (std::uint32_t y = 0; y < 200; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(decoded) +
                                                                  y * cairo_image_surface_get_stride(decoded));
        for (std::uint32_t x = 0; x < 320; ++x) differing += (row[x] | 0xFF000000u) != out.argb_at(x, y);
    }
    cairo_surface_destroy(decoded);
    EXPECT_EQ(differing, 0);
}

TEST(Offscreen, BadInputNeverSpoilsTheFrame) {
    TextRenderer text;
    Scene scene;
    const Transform id = Transform::identity();
    const double nan = std::nan("");
    // None of these may draw, fail, or leave the scene unusable.
    scene.fill(Rect{nan, 0, 10, 10}, Color::white(), id);
    scene.fill(Rect{0, 0, 10, 10}, Color::white(), Transform::scaling(0, 0));  // not invertible
    scene.stroke(Line{{0, 0}, {10, 10}}, StrokeStyle{-1}, Color::white(), id);
    scene.fill(RoundedRect{{0, 0, 0, 10}, 4}, Color::white(), id);  // empty
    scene.pop_layer();                                               // nothing open
    scene.push_layer(BlendMode::Normal, 1.0f, Rect{0, 0, 10, 10}, Transform{nan, 0, 0, 1, 0, 0});
    scene.fill(Rect{0, 0, 100, 100}, Color::white(), id);  // inside a layer whose clip cannot be placed
    scene.pop_layer();
    // Text below the 50 x 50 canvas.
    text.draw_text_weighted(scene, id.translated(0, 60), "bad \xC3 utf8 \0 nul", 15, weight::regular, Color::white());
    text.draw_text_weighted(scene, id.translated(0, 60), "huge", 1e30f, weight::bold, Color::white());
    // Still drawing afterwards; layers left open are closed by the renderer.
    scene.push_layer(BlendMode::Multiply, 0.5f, Rect{0, 0, 50, 50}, id);
    scene.fill(Rect{20, 20, 30, 30}, Color{1, 0, 0, 1}, id);
    EXPECT_EQ(scene.layer_depth(), 1u);

    OffscreenRenderer out(50, 50);
    ASSERT_TRUE(out.render_resilient(scene, id));
    EXPECT_EQ(scene.layer_depth(), 0u);
    EXPECT_FALSE(any_ink(out, 0, 0, 19, 19));
    // The layer was composited at half opacity, not dropped or drawn raw.
    EXPECT_TRUE(near(rgb_at(out, 25, 25), {128, 0, 0}));

    OffscreenRenderer empty(0, 10);
    EXPECT_FALSE(empty.render_resilient(scene, id));
    EXPECT_FALSE(empty.encode_png());
    OffscreenRenderer huge(40000, 10);
    EXPECT_FALSE(huge.render_resilient(scene, id));
    // A transform that moves everything far away renders an empty canvas.
    OffscreenRenderer far(10, 10);
    EXPECT_TRUE(far.render_resilient(scene, Transform::translation(1e300, 0)));
    EXPECT_FALSE(any_ink(far, 0, 0, 10, 10));
}

TEST(Offscreen, TransformMovesTheWholeScene) {
    Scene scene;
    scene.fill(Rect{0, 0, 10, 10}, Color{0, 1, 0, 1}, Transform::identity());
    OffscreenRenderer out(40, 40);
    ASSERT_TRUE(out.render_resilient(scene, Transform::translation(20, 20)));
    EXPECT_TRUE(near(rgb_at(out, 25, 25), {0, 255, 0}));
    EXPECT_TRUE(near(rgb_at(out, 5, 5), {0, 0, 0}));
}

TEST(Images, PremultipliedAndScaledIntoTheirRectangle) {
    // 2 x 1: opaque red, then 70 % alpha white.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 255, 255, 255, 178};
    auto image = Image::from_rgba(rgba, 2, 1);
    ASSERT_TRUE(image);
    EXPECT_FALSE(Image::from_rgba(rgba, 3, 1));   // too few bytes
    EXPECT_FALSE(Image::from_rgba(rgba, 0, 1));   // empty
    EXPECT_FALSE(Image::from_rgba(rgba, 1, 1, 2));  // stride shorter than a row

    Scene scene;
    scene.draw_image(*image, Rect{0, 0, 40, 20}, Transform::identity());
    OffscreenRenderer out(40, 20);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    EXPECT_TRUE(near(rgb_at(out, 2, 10), {255, 0, 0}));
    EXPECT_TRUE(near(rgb_at(out, 37, 10), {178, 178, 178}, 3));  // 70 % white over black
}

TEST(Images, CoverKeepsProportionsAndRoundsCorners) {
    // 4 x 2: left half red, right half blue.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool left = x < 2;
            rgba.insert(rgba.end(), {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255});
        }
    }
    auto image = Image::from_rgba(rgba, 4, 2);
    ASSERT_TRUE(image);
    Scene scene;
    // A square: the 2:1 image covers it, its outer quarters cut off.
    paint_image_cover(scene, Transform::identity(), *image, Rect{0, 0, 40, 40}, 10);
    OffscreenRenderer out(40, 40);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    EXPECT_TRUE(near(rgb_at(out, 8, 20), {255, 0, 0}, 3));
    EXPECT_TRUE(near(rgb_at(out, 32, 20), {0, 0, 255}, 3));
    EXPECT_TRUE(near(rgb_at(out, 0, 0), {0, 0, 0}, 3));  // outside the rounded corner
}

TEST(RichText, RunsKeepTheirColoursAndEmphasis) {
    TextRenderer text;
    const std::vector<RichRun> runs = {
        {"@mention", std::array<std::uint8_t, 3>{255, 0, 0}, std::nullopt, true},
        {" and plain words", std::nullopt, std::nullopt, false},
    };
    RichTextLayout rich = RichTextLayout::shape(text, runs, 15, 1000, 25.0f / 28.0f);
    const RichRun plain_only[] = {{"@mention and plain words", std::nullopt, std::nullopt, false}};
    RichTextLayout plain = RichTextLayout::shape(text, plain_only, 15, 1000);
    EXPECT_GT(rich.width(), plain.width());  // the mention is semibold
    EXPECT_NEAR(rich.height(), plain.height(), 0.01);  // one line keeps its natural height

    Scene scene;
    text.draw_rich(scene, Transform::translation(2, 2), rich, Color{0, 1, 0, 1});
    OffscreenRenderer out(300, 30);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    int red = 0, green = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 300; ++x) {
            const Rgb c = rgb_at(out, x, y);
            if (c.r > 150 && c.g < 60) ++red;
            if (c.g > 150 && c.r < 60) ++green;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(green, 20);

    // Wrapped with a smaller line pitch, three lines are shorter than at the natural pitch.
    const RichRun long_run[] = {{"one two three four five six seven eight nine ten eleven twelve", std::nullopt,
                                 std::nullopt, false}};
    const double tight = RichTextLayout::shape(text, long_run, 15, 120, 25.0f / 28.0f).height();
    const double natural = RichTextLayout::shape(text, long_run, 15, 120).height();
    EXPECT_LT(tight, natural);
    EXPECT_EQ(RichTextLayout::shape(text, {}, 15, 100).height(), 0.0);
}

TEST(Avatar, DiscWithContrastingInitials) {
    TextRenderer text;
    text.set_text_scale(2.0f);  // divided out: the initials still fit the disc
    Scene scene;
    const Theme theme = Theme::dark();
    Avatar::draw_at(scene, Transform::identity(), text, Rect{10, 10, 90, 90}, "Jane Doe", Color{0.1f, 0.2f, 0.6f, 1},
                    theme);
    Avatar::draw_at(scene, Transform::identity(), text, Rect{110, 10, 190, 90}, "?", Color{0.9f, 0.9f, 0.3f, 1},
                    theme);
    OffscreenRenderer out(200, 100);
    ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
    // Disc colour near the edge of the disc, white ink somewhere in its middle, nothing outside.
    EXPECT_TRUE(near(rgb_at(out, 50, 15), {26, 51, 153}, 2));
    int white = 0, dark_on_light = 0;
    for (int y = 30; y < 70; ++y) {
        for (int x = 20; x < 80; ++x) {
            const Rgb c = rgb_at(out, x, y);
            if (c.r > 230 && c.g > 230 && c.b > 230) ++white;
        }
        for (int x = 130; x < 170; ++x) {
            const Rgb c = rgb_at(out, x, y);
            if (c.r < 40 && c.g < 40 && c.b < 40) ++dark_on_light;
        }
    }
    EXPECT_GT(white, 30);
    EXPECT_GT(dark_on_light, 10);
    EXPECT_FALSE(any_ink(out, 0, 0, 9, 100));
}

// The box around the pixels of a disc centred at (50, 50) with radius `r` that differ clearly
// from `disc`: its initials.
struct InkBox {
    int left = 1000, right = -1000, top = 1000, bottom = -1000;
    int width() const { return right - left + 1; }
    double centre_x() const { return (left + right) / 2.0; }
};

InkBox initials_ink(const OffscreenRenderer& out, double r, Rgb disc) {
    InkBox box;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            if ((x + 0.5 - 50) * (x + 0.5 - 50) + (y + 0.5 - 50) * (y + 0.5 - 50) > (r - 1) * (r - 1)) continue;
            if (near(rgb_at(out, x, y), disc, 60)) continue;
            box = {std::min(box.left, x - 50), std::max(box.right, x - 50), std::min(box.top, y - 50),
                   std::max(box.bottom, y - 50)};
        }
    }
    return box;
}

TEST(Avatar, InitialsFitTheirDisc) {
    struct Case {
        const char* name;
        double r;
        const char* initials;
        int min_width;
        int max_width;
    } cases[] = {
        // Two letters no longer read on an 18-px disc: it shows the first, centred.
        {"18-px disc", 9.0, "KM", 2, 8},
        {"40-px disc keeps both letters", 20.0, "KM", 21, 28},
        {"a wide pair is narrowed to the disc", 20.0, "MW", 21, 29},
    };
    const Theme theme = Theme::dark();
    for (const Case& c : cases) {
        TextRenderer text;
        text.set_text_scale(1.5f);  // divided out
        Scene scene;
        Avatar::draw_at(scene, Transform::identity(), text, Rect{50 - c.r, 50 - c.r, 50 + c.r, 50 + c.r}, c.initials,
                        theme.idle, theme);
        OffscreenRenderer out(100, 100);
        ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
        const InkBox ink = initials_ink(out, c.r, {0xE9, 0xB2, 0x3A});
        EXPECT_GE(ink.width(), c.min_width) << c.name;
        EXPECT_LE(ink.width(), c.max_width) << c.name;
        EXPECT_LE(std::abs(ink.centre_x()), 1.5) << c.name;
    }
}

TEST(Avatar, InitialsReachAaOnEveryPaletteColourOutsideTheDarkTheme) {
    for (const Theme& theme : {Theme::light(), Theme::high_contrast()}) {
        for (Color fill : {theme.accent, theme.online, theme.palette_2, theme.idle, theme.palette_4, theme.palette_5,
                           theme.accent_text, theme.danger}) {
            TextRenderer text;
            Scene scene;
            Avatar::draw_at(scene, Transform::identity(), text, Rect{30, 30, 70, 70}, "KM", fill, theme);
            OffscreenRenderer out(100, 100);
            ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
            // The most contrasting pixel inside the disc is the initials' ink.
            double best = 1.0;
            for (int y = 36; y < 64; ++y) {
                for (int x = 36; x < 64; ++x) {
                    const Rgb c = rgb_at(out, x, y);
                    best = std::max(best, a11y::contrast_ratio(Color::rgb8(static_cast<std::uint8_t>(c.r),
                                                                           static_cast<std::uint8_t>(c.g),
                                                                           static_cast<std::uint8_t>(c.b)),
                                                               fill));
                }
            }
            EXPECT_GE(best, 4.5) << static_cast<int>(theme.kind);
        }
    }
}

}  // namespace
