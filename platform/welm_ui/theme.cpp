/*
 * Builds the three stock themes as sets of colour tokens from 24-bit hex values, derives copies
 * with another text scale or reduced-motion flag, maps linear progress to eased progress, and
 * picks hairline and text colours by contrast ratio. Themes are plain values: the with_ methods
 * copy the whole theme and change one field, leaving the original as it was.
 */
#include "welm_ui/theme.h"

#include <cmath>

namespace welm_ui {
namespace {

// Splits 0xRRGGBB by shifting and truncating to a byte, so 0x4A84FF gives red 0x4A, green 0x84,
// blue 0xFF; bits above the lowest 24 are dropped. Alpha defaults to opaque.
Color rgb(std::uint32_t hex, std::uint8_t alpha = 255) {
    return Color::rgb8(static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                       static_cast<std::uint8_t>(hex), alpha);
}

}  // namespace

double ease(Easing easing, double t) {
    // Written as a negated comparison so that NaN also yields 0. With the next line, every curve
    // starts exactly at 0 and ends exactly at 1.
    if (!(t > 0.0)) return 0.0;
    if (t >= 1.0) return 1.0;
    switch (easing) {
        case Easing::Linear:
            return t;
        case Easing::CubicOut: {
            // With t = 0.5, u is 0.5 and the result is 1 - 0.125 = 0.875, so most of the motion
            // happens early.
            const double u = 1.0 - t;
            return 1.0 - u * u * u;
        }
        case Easing::CubicInOut:
            // The two halves meet at t = 0.5: 4 * 0.125 = 0.5, and 1 - 1^3 / 2 = 0.5.
            if (t < 0.5) return 4.0 * t * t * t;
            return 1.0 - std::pow(-2.0 * t + 2.0, 3.0) / 2.0;
    }
    // Reached only for a value outside the enum, which then moves linearly.
    return t;
}

Theme Theme::dark() {
    Theme t;
    t.kind = ThemeKind::Dark;
    t.window_background = rgb(0x1C1D21);
    t.panel_surface = rgb(0x25272C);
    t.rail_surface = rgb(0x16171A);
    t.popup_surface = rgb(0x2E3036);
    t.control_surface = rgb(0x34363D);
    t.accent = rgb(0x4A84FF);
    t.accent_text = rgb(0xA9C4FF);
    t.link_text = rgb(0x7EAAFF);
    t.primary_text = rgb(0xE8EAED);
    t.secondary_text = rgb(0x9EA3AC);
    t.hairline = rgb(0xFFFFFF, 20);
    t.input_outline = rgb(0x5A5E67);
    t.danger = rgb(0xEC5B5B);
    t.online = rgb(0x3FB67F);
    t.idle = rgb(0xE9B23A);
    t.offline = rgb(0x7F848E);
    t.scrim = rgb(0x000000, 153);
    t.placeholder = rgb(0x6C717B);
    t.palette_2 = rgb(0xA070F0);
    t.palette_4 = rgb(0x26B5C4);
    t.palette_5 = rgb(0xE56FAA);
    t.tile_background = rgb(0x17181B);
    t.muted_text = rgb(0x959AA3);
    t.active = rgb(0x3FB67F);
    t.audio_only = rgb(0xE9B23A);
    t.surface = rgb(0x222429);
    t.selection = rgb(0x4A84FF, 96);
    return t;
}

Theme Theme::light() {
    Theme t;
    t.kind = ThemeKind::Light;
    t.window_background = rgb(0xFFFFFF);
    t.panel_surface = rgb(0xF3F4F6);
    t.rail_surface = rgb(0xE6E8EC);
    t.popup_surface = rgb(0xFFFFFF);
    t.control_surface = rgb(0xE9EBEF);
    t.accent = rgb(0x2F6BEB);
    t.accent_text = rgb(0x1F4FB8);
    t.link_text = rgb(0x2159D1);
    t.primary_text = rgb(0x1D1F23);
    t.secondary_text = rgb(0x5F6570);
    t.hairline = rgb(0x000000, 26);
    t.input_outline = rgb(0xB4B9C2);
    t.danger = rgb(0xD23F3F);
    t.online = rgb(0x23925F);
    t.idle = rgb(0xC98A0C);
    t.offline = rgb(0x8A909A);
    t.scrim = rgb(0x000000, 102);
    t.placeholder = rgb(0xA0A6B0);
    t.palette_2 = rgb(0x8050D8);
    t.palette_4 = rgb(0x168C99);
    t.palette_5 = rgb(0xC94689);
    t.tile_background = rgb(0x2A2C31);
    t.muted_text = rgb(0x6A707A);
    t.active = rgb(0x23925F);
    t.audio_only = rgb(0xC98A0C);
    t.surface = rgb(0xF7F8FA);
    t.selection = rgb(0x2F6BEB, 72);
    return t;
}

Theme Theme::high_contrast() {
    Theme t;
    t.kind = ThemeKind::HighContrast;
    t.window_background = rgb(0x000000);
    t.panel_surface = rgb(0x0A0A0A);
    t.rail_surface = rgb(0x000000);
    t.popup_surface = rgb(0x101010);
    t.control_surface = rgb(0x1A1A1A);
    t.accent = rgb(0xFFD400);
    t.accent_text = rgb(0xFFE866);
    t.link_text = rgb(0x7FD4FF);
    t.primary_text = rgb(0xFFFFFF);
    t.secondary_text = rgb(0xD6D6D6);
    t.hairline = rgb(0xFFFFFF, 140);
    t.input_outline = rgb(0xFFFFFF);
    t.danger = rgb(0xFF6B6B);
    t.online = rgb(0x4CE08A);
    t.idle = rgb(0xFFC53D);
    t.offline = rgb(0xB0B0B0);
    t.scrim = rgb(0x000000, 204);
    t.placeholder = rgb(0xC8C8C8);
    t.palette_2 = rgb(0xC9A2FF);
    t.palette_4 = rgb(0x5CE1F0);
    t.palette_5 = rgb(0xFF8DC7);
    t.tile_background = rgb(0x000000);
    t.muted_text = rgb(0xD6D6D6);
    t.active = rgb(0x4CE08A);
    t.audio_only = rgb(0xFFC53D);
    t.surface = rgb(0x0A0A0A);
    t.selection = rgb(0xFFD400, 110);
    return t;
}

Theme Theme::with_text_scale(float scale) const {
    Theme t = *this;
    // NaN, infinity, zero and negative scales leave the copied scale unchanged.
    if (std::isfinite(scale) && scale > 0.0f) t.text_scale = scale;
    return t;
}

Theme Theme::with_reduced_motion(bool reduced) const {
    Theme t = *this;
    t.reduced_motion = reduced;
    return t;
}

Color Colors::lift(const Theme& theme, double f) {
    // With f = 1 the panel colour moves 8% of the way toward the text colour. The panel's alpha is
    // put back afterwards, so the text colour's alpha has no effect.
    Color c = lerp(theme.panel_surface, theme.primary_text, 0.08 * f);
    c.a = theme.panel_surface.a;
    return c;
}

Color Colors::hairline_on(Color background, std::uint8_t alpha) {
    const Color white = Color::white();
    const Color black = Color::black();
    // On a tie, white is chosen.
    const Color base =
        a11y::contrast_ratio(white, background) >= a11y::contrast_ratio(black, background) ? white : black;
    return base.with_alpha(alpha / 255.0f);
}

Color Colors::text_on(const Theme& theme, Color fill) {
    constexpr double kAa = 4.5;
    // The dark theme returns white without looking at the fill.
    if (theme.kind == ThemeKind::Dark) return Color::white();
    // The fill's alpha is dropped, so contrast is judged as if the fill were fully opaque.
    const Color opaque = fill.with_alpha(1.0f);
    return a11y::contrast_ratio(Color::white(), opaque) >= kAa ? Color::white() : Color::black();
}

}  // namespace welm_ui
