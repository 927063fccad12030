// The colours every view shares: the eight-colour palette, presence dot colours, colour mixing
// and the helpers that push a colour until it reads well on its background.
#pragma once

#include <cstdint>

#include "model/records.h"
#include "welm_ui/color.h"
#include "welm_ui/theme.h"

namespace chat {

// The palette colour of `slot` & 7: accent, online, palette 2, idle, palette 4, palette 5,
// accent text, danger.
welm_ui::Color palette_color(const welm_ui::Theme& theme, std::uint64_t slot);

// The colour of a presence dot: online, idle, danger (do not disturb) or offline.
welm_ui::Color presence_color(const welm_ui::Theme& theme, Presence presence);

// `a` moved toward `b` by `t` (clamped to 0..1) on 8-bit channels: each of red, green and blue
// becomes round((b - a) * t + a); the alpha is 1. A `t` that is not a number counts as 0.
welm_ui::Color mix_colors(welm_ui::Color a, welm_ui::Color b, double t);

// 0xRRGGBB with `amount` added to each channel, saturating at 255; the top byte is 0.
std::uint32_t lighten_color(std::uint32_t rgb, std::uint32_t amount);

// `colour` when it reaches `target` contrast on `background`. Else it is mixed in 24 steps toward
// white (black when the background's relative luminance is 0.5 or more), then in 24 steps toward
// the other one, and the first step that reaches the target is taken. When none does: the step
// with the highest contrast, or `fallback` when that contrasts more still.
welm_ui::Color ensure_contrast(welm_ui::Color colour, welm_ui::Color background,
                               welm_ui::Color fallback, double target);

// `colour` when it reaches `target` contrast on `background`; else the first of 16 steps toward
// `toward` that reaches it; else `toward` itself pushed by ensure_contrast.
welm_ui::Color contrast_toward(welm_ui::Color colour, welm_ui::Color toward,
                               welm_ui::Color background, double target);

}  // namespace chat
