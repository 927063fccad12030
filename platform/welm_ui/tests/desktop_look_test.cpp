// The window's theme and text scale from the command line and the desktop's settings.
#include <gtest/gtest.h>

#include <string>

#include "welm_ui/desktop_look.h"

namespace welm_ui {
namespace {

using desktop_portal::Appearance;
using desktop_portal::ColorScheme;

TEST(WindowTheme, CommandLineWinsThenHighContrastThenColourScheme) {
    struct Case {
        launch::LookRequest asked;
        Appearance desktop;
        ThemeKind kind;
        float scale;
    };
    const Case cases[] = {
        // The desktop says nothing: dark at scale 1.
        {{}, {}, ThemeKind::Dark, 1.0f},
        {{}, {ColorScheme::NoPreference, false, {}}, ThemeKind::Dark, 1.0f},
        {{}, {ColorScheme::PreferDark, {}, 1.25}, ThemeKind::Dark, 1.25f},
        {{}, {ColorScheme::PreferLight, {}, {}}, ThemeKind::Light, 1.0f},
        // High contrast whatever the colour scheme.
        {{}, {ColorScheme::PreferLight, true, {}}, ThemeKind::HighContrast, 1.0f},
        {{}, {{}, true, 2.0}, ThemeKind::HighContrast, 2.0f},
        // The desktop's factor kept within the window's scales.
        {{}, {{}, {}, 10.0}, ThemeKind::Dark, 3.0f},
        {{}, {{}, {}, 0.1}, ThemeKind::Dark, 0.5f},
        // Each option given wins on its own.
        {{ThemeKind::Dark, {}}, {ColorScheme::PreferLight, true, 1.5}, ThemeKind::Dark, 1.5f},
        {{ThemeKind::Light, {}}, {ColorScheme::PreferDark, {}, {}}, ThemeKind::Light, 1.0f},
        {{{}, 2.0f}, {ColorScheme::PreferLight, {}, 1.25}, ThemeKind::Light, 2.0f},
        {{ThemeKind::HighContrast, 1.0f}, {ColorScheme::PreferLight, false, 2.0}, ThemeKind::HighContrast, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const Theme theme = window_theme(c.asked, c.desktop);
        EXPECT_EQ(theme.kind, c.kind);
        EXPECT_EQ(theme.text_scale, c.scale);
    }
    // The colours are the chosen theme's.
    const Theme light = window_theme({}, {ColorScheme::PreferLight, {}, {}});
    EXPECT_EQ(light.window_background, Theme::light().window_background);
}

}  // namespace
}  // namespace welm_ui
