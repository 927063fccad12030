// Renders a screenshot scene offscreen at a window size and text scale and reads its pixels:
// the probes of the window's layout tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screenshot/shot.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/state.h"

namespace chat::testing {

// One rendered frame of a scene, with the application as the frame left it.
struct RenderedScene {
    ChatApp app;
    welm_ui::Theme theme;
    int width = 0;
    int height = 0;
    std::unique_ptr<welm_ui::OffscreenRenderer> pixels;

    // Draws the application again as it now is (the view model may have been changed since)
    // and renders that frame.
    void redraw() {
        welm_ui::TextRenderer text;
        text.set_text_scale(theme.text_scale);
        welm_ui::State state(welm_ui::PresenceCtx::empty(),
                             welm_ui::PermissionContext::permissive(), std::move(text), theme);
        welm_ui::Scene scene;
        welm_ui::DrawContext context;
        welm_ui::Painter painter = state.painter(scene, welm_ui::Transform::identity(), context);
        app.draw_with_context(state, painter, welm_ui::PermissionContext::permissive(),
                              welm_ui::PresenceCtx::empty());
        app.draw_floating_surface(state, painter);
        render(scene);
    }

    void render(welm_ui::Scene& scene) {
        pixels = std::make_unique<welm_ui::OffscreenRenderer>(width, height);
        (void)pixels->render_resilient(scene, welm_ui::Transform::identity());
    }
};

inline RenderedScene render_scene(std::string_view name, int width, int height, float text_scale,
                                  const welm_ui::Theme& base = welm_ui::Theme::dark()) {
    const welm_ui::Theme theme = base.with_text_scale(text_scale);
    ShotFrame frame = paint_shot(name,
                                 welm_ui::launch::WindowSize{static_cast<std::uint32_t>(width),
                                                             static_cast<std::uint32_t>(height)},
                                 theme);
    RenderedScene out{std::move(frame.app), theme, width, height, nullptr};
    out.render(frame.scene);
    return out;
}

// ---- pixels ----

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline Rgb rgb_of(welm_ui::Color c) {
    const auto byte = [](float v) {
        return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return {byte(c.r), byte(c.g), byte(c.b)};
}

inline Rgb pixel(const welm_ui::OffscreenRenderer& out, int x, int y) {
    const std::uint32_t p =
        out.argb_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
}

inline bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline welm_ui::Color color_of(Rgb c) {
    return welm_ui::Color::rgb8(static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                static_cast<std::uint8_t>(c.b));
}

// The whole-pixel box of `r`, cut to the canvas.
struct PixelBox {
    int left, top, right, bottom;  // right and bottom exclusive
};

inline PixelBox pixel_box(const welm_ui::OffscreenRenderer& out, const welm_ui::Rect& r) {
    const auto w = static_cast<int>(out.pixel_width());
    const auto h = static_cast<int>(out.pixel_height());
    return {std::clamp(static_cast<int>(std::floor(r.left)), 0, w),
            std::clamp(static_cast<int>(std::floor(r.top)), 0, h),
            std::clamp(static_cast<int>(std::ceil(r.right)), 0, w),
            std::clamp(static_cast<int>(std::ceil(r.bottom)), 0, h)};
}

// Whether the pixel is within `tolerance` (per 8-bit channel) of one of `inks`.
inline bool is_ink(Rgb p, std::initializer_list<welm_ui::Color> inks, int tolerance) {
    return std::any_of(inks.begin(), inks.end(),
                       [&](welm_ui::Color c) { return near(p, rgb_of(c), tolerance); });
}

// The runs of consecutive pixel rows of `region` where some pixel differs from `background` by
// more than `tolerance` (per 8-bit channel): one run per line of text that keeps clear of its
// neighbours, on a region of one background.
inline std::vector<std::pair<int, int>> ink_rows(const welm_ui::OffscreenRenderer& out,
                                                 const welm_ui::Rect& region,
                                                 welm_ui::Color background, int tolerance = 30) {
    const PixelBox box = pixel_box(out, region);
    const Rgb bg = rgb_of(background);
    std::vector<std::pair<int, int>> runs;
    for (int y = box.top; y < box.bottom; ++y) {
        bool inked = false;
        for (int x = box.left; x < box.right && !inked; ++x)
            inked = !near(pixel(out, x, y), bg, tolerance);
        if (!inked) continue;
        if (!runs.empty() && runs.back().second == y - 1) {
            runs.back().second = y;
        } else {
            runs.emplace_back(y, y);
        }
    }
    return runs;
}

// The pixel rows of `region` where two renders of the same size differ: what a change of the
// view moved or repainted. (first, last); (-1, -1) when none.
inline std::pair<int, int> changed_rows(const welm_ui::OffscreenRenderer& a,
                                        const welm_ui::OffscreenRenderer& b,
                                        const welm_ui::Rect& region, int tolerance = 24) {
    const PixelBox box = pixel_box(a, region);
    std::pair<int, int> span{-1, -1};
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            if (near(pixel(a, x, y), pixel(b, x, y), tolerance)) continue;
            if (span.first < 0) span.first = y;
            span.second = y;
            break;
        }
    }
    return span;
}

// The same for columns.
inline std::pair<int, int> changed_columns(const welm_ui::OffscreenRenderer& a,
                                           const welm_ui::OffscreenRenderer& b,
                                           const welm_ui::Rect& region, int tolerance = 24) {
    const PixelBox box = pixel_box(a, region);
    std::pair<int, int> span{-1, -1};
    for (int x = box.left; x < box.right; ++x) {
        for (int y = box.top; y < box.bottom; ++y) {
            if (near(pixel(a, x, y), pixel(b, x, y), tolerance)) continue;
            if (span.first < 0) span.first = x;
            span.second = x;
            break;
        }
    }
    return span;
}

// The leftmost and rightmost pixel columns of `region` holding ink of `inks`; (-1, -1) when none.
inline std::pair<int, int> ink_columns(const welm_ui::OffscreenRenderer& out,
                                       const welm_ui::Rect& region,
                                       std::initializer_list<welm_ui::Color> inks,
                                       int tolerance = 24) {
    const PixelBox box = pixel_box(out, region);
    std::pair<int, int> span{-1, -1};
    for (int x = box.left; x < box.right; ++x) {
        for (int y = box.top; y < box.bottom; ++y) {
            if (!is_ink(pixel(out, x, y), inks, tolerance)) continue;
            if (span.first < 0) span.first = x;
            span.second = x;
            break;
        }
    }
    return span;
}

// The leftmost and rightmost pixel columns of `region` where the pixel is not within
// `tolerance` of `background`; (-1, -1) when none.
inline std::pair<int, int> columns_off(const welm_ui::OffscreenRenderer& out,
                                       const welm_ui::Rect& region, welm_ui::Color background,
                                       int tolerance = 24) {
    const PixelBox box = pixel_box(out, region);
    const Rgb bg = rgb_of(background);
    std::pair<int, int> span{-1, -1};
    for (int x = box.left; x < box.right; ++x) {
        for (int y = box.top; y < box.bottom; ++y) {
            if (near(pixel(out, x, y), bg, tolerance)) continue;
            if (span.first < 0) span.first = x;
            span.second = x;
            break;
        }
    }
    return span;
}

// The highest contrast ratio between `fill` and any pixel of `region`: for text on a shape of
// that fill, the contrast of its ink.
inline double best_contrast(const welm_ui::OffscreenRenderer& out, const welm_ui::Rect& region,
                            welm_ui::Color fill) {
    const PixelBox box = pixel_box(out, region);
    double best = 1.0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            best = std::max(best, welm_ui::a11y::contrast_ratio(color_of(pixel(out, x, y)), fill));
        }
    }
    return best;
}

}  // namespace chat::testing
