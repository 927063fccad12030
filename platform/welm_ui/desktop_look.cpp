/*
 * Chooses the window's theme and text scale, each from the launch request when given, else from
 * the desktop's appearance.
 */
#include "welm_ui/desktop_look.h"

#include <algorithm>

namespace welm_ui {

namespace {

ThemeKind desktop_kind(const desktop_portal::Appearance& desktop) {
    // High contrast outranks the colour scheme; an unknown setting counts as off.
    if (desktop.high_contrast.value_or(false)) return ThemeKind::HighContrast;
    if (desktop.color_scheme == desktop_portal::ColorScheme::PreferLight) return ThemeKind::Light;
    return ThemeKind::Dark;
}

Theme theme_of(ThemeKind kind) {
    switch (kind) {
        case ThemeKind::Light:
            return Theme::light();
        case ThemeKind::HighContrast:
            return Theme::high_contrast();
        case ThemeKind::Dark:
            break;
    }
    return Theme::dark();
}

}  // namespace

Theme window_theme(const launch::LookRequest& asked, const desktop_portal::Appearance& desktop) {
    const Theme theme = theme_of(asked.theme.value_or(desktop_kind(desktop)));
    float scale = 1.0f;
    if (asked.text_scale) {
        scale = *asked.text_scale;
    } else if (desktop.text_scaling) {
        // Only the desktop's factor is clamped; a requested scale is used as given.
        scale = static_cast<float>(std::clamp(*desktop.text_scaling, static_cast<double>(launch::kMinWindowTextScale),
                                              static_cast<double>(launch::kMaxWindowTextScale)));
    }
    return theme.with_text_scale(scale);
}

}  // namespace welm_ui
