// Themes: colour tokens, text scale, reduced motion and motion timing.
#pragma once

#include <cstdint>

#include "welm_ui/color.h"

namespace welm_ui {

enum class Easing : std::uint8_t { Linear, CubicOut, CubicInOut };

// The eased progress for a linear progress t (clamped to 0..1).
double ease(Easing easing, double t);

enum class ThemeKind : std::uint8_t { Dark, Light, HighContrast };

struct Theme {
    ThemeKind kind = ThemeKind::Dark;

    // Surfaces.
    Color window_background;
    Color panel_surface;
    Color rail_surface;
    Color popup_surface;
    Color control_surface;
    // Accent and text.
    Color accent;
    Color accent_text;
    Color link_text;
    Color primary_text;
    Color secondary_text;
    // Lines.
    Color hairline;
    Color input_outline;
    // States.
    Color danger;
    Color online;  // the theme's first colour token
    Color idle;
    Color offline;
    Color scrim;
    Color placeholder;
    // The further palette colours (slots 2, 4 and 5 of an eight-colour palette whose other slots
    // are accent, online, idle, accent text and danger).
    Color palette_2;
    Color palette_4;
    Color palette_5;
    // Call views.
    Color tile_background;
    Color muted_text;
    Color active;      // the speaking / live colour
    Color audio_only;
    Color surface;     // the call surface body
    // Text selection in text inputs.
    Color selection;

    // Multiplies every font size; the window also behaves as one that is narrower by it.
    float text_scale = 1.0f;
    bool reduced_motion = false;
    std::uint32_t motion_duration_ms = 180;
    Easing easing = Easing::CubicOut;

    static Theme dark();
    static Theme light();
    static Theme high_contrast();

    // A copy with the text scale replaced; a scale that is not finite and positive is ignored.
    Theme with_text_scale(float scale) const;
    Theme with_reduced_motion(bool reduced) const;
};

struct Colors {
    // A surface raised above the panel surface by `f` (0.35 .. 1.0): the panel surface mixed
    // toward the primary text by 0.08 * f.
    static Color lift(const Theme& theme, double f);
    // A hairline for drawing on `background`: white or black, whichever contrasts more, with
    // alpha `alpha` / 255.
    static Color hairline_on(Color background, std::uint8_t alpha);
    // Text on a shape filled with `fill`. The dark theme keeps white. The light and high-contrast
    // themes take white where it reaches WCAG AA (4.5:1) on the fill, else black, which then
    // does (one of the two always reaches it on an opaque fill).
    static Color text_on(const Theme& theme, Color fill);
};

}  // namespace welm_ui
