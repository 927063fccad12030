/*
 * Paints fixed demo images in software on an RGBA canvas and encodes them as PNG. Every shape
 * computes a coverage for each pixel centre, from 0 to 1, and hands it to Canvas::blend, which
 * mixes the colour over what is already there and makes the pixel opaque. A canvas starts all
 * zero, so pixels no shape touches stay transparent. paint_call_grid and paint_shared_shot lay out
 * a gradient background and then shapes at fixed coordinates. encode_png feeds the pixels to the
 * PNG writer one row at a time through canvas_row.
 */
#include "attachments/demo_images.h"

#include <algorithm>
#include <cmath>

#include "welm_ui/png_write.h"

namespace chat {
namespace {

// Applied to every computed channel value: 127.9 becomes 127, −2 becomes 0 and 300 becomes 255.
std::uint8_t channel(double value) {
    // Truncated toward zero and capped at 255.
    return static_cast<std::uint8_t>(std::clamp(std::trunc(value), 0.0, 255.0));
}

std::int64_t floor_i(double v) { return static_cast<std::int64_t>(std::floor(v)); }
std::int64_t ceil_i(double v) { return static_cast<std::int64_t>(std::ceil(v)); }

// A 286×146 tile with a lighter top half, an accent circle ringed 6 px wide by its lighter inner
// disc, and a dark name bar at the lower left.
void paint_tile(Canvas& canvas, double x, double y, Rgb base, Rgb accent, bool talking) {
    constexpr double kW = 286, kH = 146;
    fill_rounded_rect(canvas, x, y, kW, kH, base, 12);
    fill_rounded_rect(canvas, x, y, kW, 73, lighten(base, 18), 12);
    fill_circle(canvas, x + 143, y + 67.16, 35.04, accent);
    fill_circle(canvas, x + 143, y + 67.16, 29.04, lighten(accent, 26));
    fill_rounded_rect(canvas, x + 12, y + 116, 125.84, 18, Rgb{12, 13, 18}, 6);
    if (!talking) return;
    // A 3-pixel ring just inside the tile's edge.
    const Rgb ring{88, 214, 140};
    for (std::int64_t i = floor_i(y); i <= ceil_i(y + kH) - 1; ++i) {
        for (std::int64_t j = floor_i(x); j <= ceil_i(x + kW) - 1; ++j) {
            const double px = static_cast<double>(j) + 0.5;
            const double py = static_cast<double>(i) + 0.5;
            // Inner inset by 3 with radius 9 (12 − 3), so the ring keeps a width of 3 around the
            // corners as well.
            const double outer = rounded_rect_coverage(x, y, kW, kH, 12, px, py);
            const double inner = rounded_rect_coverage(x + 3, y + 3, 280, 140, 9, px, py);
            canvas.blend(j, i, ring, std::max(outer - inner, 0.0));
        }
    }
}

// Row `y` of an RGBA canvas.
const std::uint8_t* canvas_row(std::uint32_t y, const void* context) {
    // `context` is the Canvas that encode_png passes in; each row is width × 4 bytes.
    const auto* canvas = static_cast<const Canvas*>(context);
    return canvas->pixels().data() + std::size_t{y} * canvas->width() * 4;
}

}  // namespace

Rgb lighten(Rgb c, int k) {
    // Adds k to each channel and clamps: {250, 10, 0} with k = 18 gives {255, 28, 18}.
    auto add = [k](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + k, 0, 255));
    };
    return Rgb{add(c.r), add(c.g), add(c.b)};
}

Canvas::Canvas(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), pixels_(std::size_t{width} * height * 4, 0) {}

std::array<std::uint8_t, 4> Canvas::pixel(std::uint32_t x, std::uint32_t y) const {
    // No bounds check; callers must keep x below the width and y below the height.
    const std::size_t at = (std::size_t{y} * width_ + x) * 4;
    return {pixels_[at], pixels_[at + 1], pixels_[at + 2], pixels_[at + 3]};
}

void Canvas::blend(std::int64_t x, std::int64_t y, Rgb colour, double coverage) {
    // `!(coverage > 0)` also rejects NaN; pixels outside the canvas are ignored, so shapes may
    // overhang the edges.
    if (!(coverage > 0) || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const double a = std::min(coverage, 1.0);
    const std::size_t at = (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 4;
    const std::uint8_t fresh[3] = {colour.r, colour.g, colour.b};
    for (int c = 0; c < 3; ++c) {
        // Mixes the new colour over the old one: coverage 0.25 over 40 with a new value of 200
        // gives 50 + 30 = 80.
        pixels_[at + c] = channel(a * fresh[c] + (1 - a) * pixels_[at + c]);
    }
    pixels_[at + 3] = 255;
}

double rounded_rect_coverage(double x0, double y0, double w, double h, double r, double px,
                             double py) {
    if (px < x0 || py < y0 || px > x0 + w || py > y0 + h) return 0;
    // dx and dy are how far the point lies inside a corner's r×r square; both are 0 along the
    // straight edges.
    const double dx = std::max({r + x0 - px, px - (x0 + w - r), 0.0});
    const double dy = std::max({r + y0 - py, py - (y0 + h - r), 0.0});
    if (dx == 0 || dy == 0) return 1;
    // A one-pixel falloff at the arc: a distance of r gives 0.5 coverage, and with r = 12 a
    // distance of 12.2 gives 0.3.
    return std::clamp(r + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
}

void fill_rounded_rect(Canvas& canvas, double x0, double y0, double w, double h, Rgb colour,
                       double radius) {
    // The radius is capped at half the shorter side: w = 10, h = 4, radius 12 gives 2.
    const double r = std::max(std::min({radius, w / 2, h / 2}), 0.0);
    for (std::int64_t i = floor_i(y0); i <= ceil_i(y0 + h) - 1; ++i) {
        for (std::int64_t j = floor_i(x0); j <= ceil_i(x0 + w) - 1; ++j) {
            const double coverage = rounded_rect_coverage(
                x0, y0, w, h, r, static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5);
            canvas.blend(j, i, colour, coverage);
        }
    }
}

void fill_circle(Canvas& canvas, double cx, double cy, double r, Rgb colour) {
    // Visits every pixel whose cell lies in the circle's bounding box; coverage uses the same
    // one-pixel falloff as the rounded corners.
    for (std::int64_t i = floor_i(cy - r); i <= ceil_i(cy + r) - 1; ++i) {
        for (std::int64_t j = floor_i(cx - r); j <= ceil_i(cx + r) - 1; ++j) {
            const double dx = static_cast<double>(j) + 0.5 - cx;
            const double dy = static_cast<double>(i) + 0.5 - cy;
            canvas.blend(j, i, colour, std::clamp(r + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0));
        }
    }
}

void vertical_gradient(Canvas& canvas, Rgb top, Rgb bottom) {
    const std::uint32_t n = canvas.height();
    for (std::uint32_t i = 0; i < n; ++i) {
        auto mix = [&](std::uint8_t t, std::uint8_t b) {
            if (n < 2) return t;
            // Linear from top to bottom: over 360 rows, 26 → 17 gives 21.49 at row 180, stored as
            // 21; a single-row canvas uses the top colour.
            const double step = (static_cast<double>(b) - t) * i / (n - 1);
            return channel(t + step);
        };
        const Rgb row{mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
        for (std::uint32_t j = 0; j < canvas.width(); ++j) canvas.blend(j, i, row, 1);
    }
}

Canvas paint_call_grid() {
    // A 2×2 grid with 26 px margins and 16 px gaps (26 + 286 + 16 = 328); only the first tile has
    // the talking ring.
    Canvas canvas(640, 360);
    vertical_gradient(canvas, Rgb{26, 28, 38}, Rgb{17, 18, 26});
    paint_tile(canvas, 26, 26, Rgb{58, 74, 120}, Rgb{120, 158, 255}, true);
    paint_tile(canvas, 328, 26, Rgb{70, 60, 96}, Rgb{176, 150, 244}, false);
    paint_tile(canvas, 26, 188, Rgb{54, 84, 84}, Rgb{120, 214, 200}, false);
    paint_tile(canvas, 328, 188, Rgb{92, 72, 66}, Rgb{240, 178, 150}, false);
    return canvas;
}

Canvas paint_shared_shot() {
    Canvas canvas(620, 400);
    vertical_gradient(canvas, Rgb{32, 34, 44}, Rgb{22, 23, 31});
    fill_rounded_rect(canvas, 28, 28, 564, 344, Rgb{244, 245, 248}, 16);
    fill_rounded_rect(canvas, 28, 28, 564, 46, Rgb{94, 122, 232}, 16);
    // A light card with an accent header holding three dots, then six bars 38 px apart; bars 0 and
    // 3 are longer and start with an accent block.
    for (double cx : {50.0, 70.0, 90.0}) fill_circle(canvas, cx, 51, 6, Rgb{255, 255, 255});
    for (int k = 0; k < 6; ++k) {
        const double y = 102 + 38.0 * k;
        const bool accent = k == 0 || k == 3;
        fill_rounded_rect(canvas, 52, y, accent ? 462.48 : 349.68, 16, Rgb{212, 216, 224}, 5);
        if (accent) fill_rounded_rect(canvas, 52, y, 90, 16, Rgb{126, 150, 240}, 5);
    }
    return canvas;
}

std::optional<std::vector<std::uint8_t>> encode_png(const Canvas& canvas) {
    // An empty canvas and a failed write both give nullopt.
    if (canvas.width() == 0 || canvas.height() == 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    if (!welm_ui::png::write(canvas.width(), canvas.height(), true, canvas_row, &canvas, out)) return std::nullopt;
    return out;
}

}  // namespace chat
