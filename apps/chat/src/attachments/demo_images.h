// The two built-in demo pictures, painted pixel by pixel and encoded as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace chat {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// Each channel plus k, at most 255.
Rgb lighten(Rgb colour, int k);

// RGBA pixels, 8 bits a channel, rows top to bottom; a new canvas is all zero.
class Canvas {
public:
    Canvas(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const;

    // Mixes `colour` into pixel (x, y) by min(coverage, 1) and makes it opaque; nothing for a
    // coverage of 0 or less or a pixel outside the canvas.
    void blend(std::int64_t x, std::int64_t y, Rgb colour, double coverage);

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
};

// Coverage of the sample point (px, py) by the rectangle (x0, y0, w, h) with corners of radius r.
double rounded_rect_coverage(double x0, double y0, double w, double h, double r, double px,
                             double py);

// Shapes sampled at pixel centres (j + 0.5, i + 0.5).
void fill_rounded_rect(Canvas& canvas, double x0, double y0, double w, double h, Rgb colour,
                       double radius);
void fill_circle(Canvas& canvas, double cx, double cy, double r, Rgb colour);
// Every row gets the colour top + (bottom - top) * i / (rows - 1).
void vertical_gradient(Canvas& canvas, Rgb top, Rgb bottom);

// A call grid of four tiles, 640 x 360.
Canvas paint_call_grid();
// A shared window with a title bar and lines of text, 620 x 400.
Canvas paint_shared_shot();

// The canvas as a PNG image (RGBA, 8 bits a channel); none when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png(const Canvas& canvas);

}  // namespace chat
