// The sizes and weights of the window's text that most frames draw, for
// welm_ui::TextRenderer::preload_fonts: the type of the sidebar, the message rows, the headers,
// the composer and the panels, with the icons and emoji drawn in them that fall back to other
// fonts. Missing one costs only time (that font is chosen when first drawn); listing one no
// frame draws costs only a font choice on a worker thread.
#pragma once

#include <span>

#include "welm_ui/text.h"

namespace chat {

inline constexpr welm_ui::FontChoice kWindowFonts[] = {
    {9.0f, welm_ui::weight::regular},
    {10.5f, welm_ui::weight::regular},
    // "＋ Category" and the call controls
    {11.0f, welm_ui::weight::regular, "\uFF0B\U0001F3A7\U0001F507"},
    {11.5f, welm_ui::weight::regular},
    {12.0f, welm_ui::weight::regular},
    {12.5f, welm_ui::weight::regular, "\U0001F44D"},  // emoji in messages and reactions
    {13.0f, welm_ui::weight::regular},
    {13.5f, welm_ui::weight::regular},
    {14.0f, welm_ui::weight::regular, "\u263A\U0001F50A"},
    {15.0f, welm_ui::weight::regular},
    // the composer's send and emoji buttons
    {16.0f, welm_ui::weight::regular, "\u27A4\U0001F642"},
    {17.0f, welm_ui::weight::regular},
    {18.0f, welm_ui::weight::regular, "\U0001F512"},
    {20.0f, welm_ui::weight::regular},
    {7.2f, welm_ui::weight::semibold},
    {10.5f, welm_ui::weight::semibold},
    {12.0f, welm_ui::weight::semibold},
    {12.8f, welm_ui::weight::semibold},
    {14.0f, welm_ui::weight::semibold},
    {14.5f, welm_ui::weight::semibold},
    {16.0f, welm_ui::weight::semibold},
    {10.0f, welm_ui::weight::bold, "\u25BE"},
    {17.0f, welm_ui::weight::bold},
    {20.0f, welm_ui::weight::bold, "\u2709"},
};

}  // namespace chat
