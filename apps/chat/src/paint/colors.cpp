/*
 * Derives display colours from a theme: palette slots and presence states map to theme fields.
 * Mixing works on 8-bit channels, so results land on whole sRGB steps. The contrast helpers build
 * on mixing, stepping a colour toward an extreme or a given colour until the welm_ui contrast
 * ratio reaches a target.
 */
#include "paint/colors.h"

#include <algorithm>
#include <cmath>

namespace chat {
namespace {

using welm_ui::Color;

// A channel as an 8-bit sRGB value (not a number counts as 0).
double to_8bit(float channel) {
    if (!(channel > 0.0f)) return 0.0;
    if (channel >= 1.0f) return 255.0;
    // Values strictly between 0 and 1 scale and round; 0.5 gives 128, since 127.5 rounds away from
    // zero.
    return std::round(static_cast<double>(channel) * 255.0);
}

float mix_channel(float a, float b, double t) {
    const double x = to_8bit(a);
    // Mixing 0 toward 255 at t = 0.5 gives round(127.5) = 128, stored as 128/255; the clamp keeps
    // the result within 0..255.
    const double mixed = std::clamp(std::round((to_8bit(b) - x) * t + x), 0.0, 255.0);
    return static_cast<float>(mixed / 255.0);
}

}  // namespace

Color palette_color(const welm_ui::Theme& theme, std::uint64_t slot) {
    // Only the low three bits pick the colour, so slot 9 gives the same colour as slot 1.
    switch (slot & 7) {
        case 0:
            return theme.accent;
        case 1:
            return theme.online;
        case 2:
            return theme.palette_2;
        case 3:
            return theme.idle;
        case 4:
            return theme.palette_4;
        case 5:
            return theme.palette_5;
        case 6:
            return theme.accent_text;
        default:
            return theme.danger;
    }
}

Color presence_color(const welm_ui::Theme& theme, Presence presence) {
    switch (presence) {
        case Presence::Online:
            return theme.online;
        case Presence::Idle:
            return theme.idle;
        case Presence::Dnd:
            return theme.danger;
        case Presence::Offline:
            return theme.offline;
    }
    // Reached only for a value outside the four named presences.
    return theme.offline;
}

Color mix_colors(Color a, Color b, double t) {
    if (!(t > 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    return {mix_channel(a.r, b.r, t), mix_channel(a.g, b.g, t), mix_channel(a.b, b.b, t), 1.0f};
}

std::uint32_t lighten_color(std::uint32_t rgb, std::uint32_t amount) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // The sum is taken in 64 bits, so a large amount cannot wrap. For example, 0x10F0FF plus
        // 0x20 gives 0x30FFFF.
        const std::uint64_t channel = ((rgb >> shift) & 0xFF) + static_cast<std::uint64_t>(amount);
        out |= static_cast<std::uint32_t>(std::min<std::uint64_t>(channel, 255)) << shift;
    }
    return out;
}

Color ensure_contrast(Color colour, Color background, Color fallback, double target) {
    using welm_ui::a11y::contrast_ratio;
    // best_ratio starts at the unmixed colour's contrast, so a step replaces it only by doing
    // strictly better.
    double best_ratio = contrast_ratio(colour, background);
    if (best_ratio >= target) return colour;

    const bool dark_background = welm_ui::a11y::relative_luminance(background) < 0.5;
    const Color extremes[2] = {dark_background ? Color::white() : Color::black(),
                               dark_background ? Color::black() : Color::white()};
    Color best = colour;
    for (const Color& extreme : extremes) {
        // Step k mixes k/24 of the way, so k = 24 is the extreme itself. The first extreme tried
        // is the one opposite the background's lightness.
        for (int k = 1; k <= 24; ++k) {
            const Color mixed = mix_colors(colour, extreme, k / 24.0);
            const double ratio = contrast_ratio(mixed, background);
            if (ratio >= target) return mixed;
            if (ratio > best_ratio) {
                best = mixed;
                best_ratio = ratio;
            }
        }
    }
    // The fallback wins only on strictly higher contrast; on a tie the best mixed step is kept.
    return contrast_ratio(fallback, background) > best_ratio ? fallback : best;
}

Color contrast_toward(Color colour, Color toward, Color background, double target) {
    using welm_ui::a11y::contrast_ratio;
    if (contrast_ratio(colour, background) >= target) return colour;
    for (int k = 1; k <= 16; ++k) {
        // mix_colors sets alpha to 1, so any step returned here is opaque even when colour was
        // not.
        const Color mixed = mix_colors(colour, toward, k / 16.0);
        if (contrast_ratio(mixed, background) >= target) return mixed;
    }
    return ensure_contrast(toward, background, toward, target);
}

}  // namespace chat
