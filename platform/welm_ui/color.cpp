/*
 * Builds colours from 8-bit channels, mixes two colours linearly, and computes WCAG 2 luminance
 * and contrast. contrast_ratio calls relative_luminance on each colour, which in turn linearises
 * each sRGB channel.
 */
#include "welm_ui/color.h"

#include <algorithm>
#include <cmath>

namespace welm_ui {

Color Color::rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

Color lerp(Color a, Color b, double t) {
    if (!(t > 0.0)) t = 0.0;  // also catches NaN
    if (t > 1.0) t = 1.0;
    // Example: t = 0.25 mixing red 0.0 with red 1.0 gives 0.25, and alpha is mixed the same way.
    const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

namespace a11y {
namespace {

double linear_channel(float c) {
    // Channels are clamped to 0..1 first, so out-of-range floats give a luminance in 0..1 too.
    const double v = std::clamp(static_cast<double>(c), 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(Color c) {
    return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

double contrast_ratio(Color a, Color b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // Argument order does not matter: white against black gives (1 + 0.05) / (0 + 0.05) = 21
    // either way.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace a11y
}  // namespace welm_ui
