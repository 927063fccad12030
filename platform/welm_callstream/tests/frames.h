// Synthetic test pictures and a picture-quality measure.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "welm_callstream/callstream.h"

namespace welm_callstream::testing {

// A smooth gradient with a bright square that moves with `t`, as RGBA.
inline Bytes make_frame(std::uint32_t width, std::uint32_t height, int t) {
    Bytes frame(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[4 * (std::size_t{y} * width + x)];
            const bool square = x >= width / 6 + 4u * t && x < width / 3 + 4u * t && y >= height / 3 && y < height / 2;
            p[0] = square ? 240 : static_cast<std::uint8_t>(x * 255 / width);
            p[1] = square ? 40 : static_cast<std::uint8_t>(y * 255 / height);
            p[2] = square ? 40 : 128;
            p[3] = 255;
        }
    }
    return frame;
}

// A smooth diagonal gradient without sharp edges, as RGBA: at tiny sizes, where chroma
// subsampling alone would blur a sharp shape, it still shows a misplaced row or column at once.
inline Bytes make_gradient(std::uint32_t width, std::uint32_t height) {
    Bytes frame(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[4 * (std::size_t{y} * width + x)];
            p[0] = static_cast<std::uint8_t>(40 + x * 160 / width);
            p[1] = static_cast<std::uint8_t>(40 + y * 160 / height);
            p[2] = static_cast<std::uint8_t>(200 - (x + y) * 120 / (width + height));
            p[3] = 255;
        }
    }
    return frame;
}

// PSNR of the colour channels over the top-left width x height region of two 4-byte pictures
// whose rows are a_width and b_width pixels long.
inline double psnr(const Bytes& a, std::uint32_t a_width, const Bytes& b, std::uint32_t b_width, std::uint32_t width,
                   std::uint32_t height) {
    double squared = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[4 * (std::size_t{y} * a_width + x) + c]) -
                                 double(b[4 * (std::size_t{y} * b_width + x) + c]);
                squared += d * d;
            }
        }
    }
    if (squared == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (squared / (double(width) * height * 3)));
}

inline double psnr(const Bytes& a, const Bytes& b, std::uint32_t width, std::uint32_t height) {
    return psnr(a, width, b, width, width, height);
}

}  // namespace welm_callstream::testing
