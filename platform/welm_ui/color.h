// Colours: four floats, sRGB, 0 to 1, not premultiplied; and the WCAG 2 contrast helpers.
#pragma once

#include <cstdint>

namespace welm_ui {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    // From 8-bit channels.
    static Color rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
    static Color white() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
    static Color black() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    // The alpha multiplied by `f` ("tinted accent 0.14").
    Color scaled_alpha(float f) const { return {r, g, b, a * f}; }
    bool operator==(const Color&) const = default;
};

// Per-channel linear interpolation of all four channels; `t` is clamped to 0..1.
Color lerp(Color a, Color b, double t);

namespace a11y {

// WCAG 2 relative luminance of the colour's red, green and blue (alpha ignored).
double relative_luminance(Color c);
// WCAG 2 contrast ratio, (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double contrast_ratio(Color a, Color b);

}  // namespace a11y
}  // namespace welm_ui
