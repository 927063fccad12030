// The sizes and weights of the window's text that most frames draw, for
// welm_ui::TextRenderer::preload_fonts: the type of the sidebar, the message rows, the headers,
// the composer and the panels. Missing one costs only time (that font is chosen when first
// drawn); listing one no frame draws costs only a font choice on a worker thread.
#pragma once

#include <span>

#include "welm_ui/text.h"

namespace chat {

inline constexpr welm_ui::FontChoice kWindowFonts[] = {
    {9.0f, welm_ui::weight::regular},   {10.5f, welm_ui::weight::regular},
    {11.0f, welm_ui::weight::regular},  {11.5f, welm_ui::weight::regular},
    {12.0f, welm_ui::weight::regular},  {12.5f, welm_ui::weight::regular},
    {13.0f, welm_ui::weight::regular},  {13.5f, welm_ui::weight::regular},
    {14.0f, welm_ui::weight::regular},  {15.0f, welm_ui::weight::regular},
    {16.0f, welm_ui::weight::regular},  {17.0f, welm_ui::weight::regular},
    {18.0f, welm_ui::weight::regular},  {20.0f, welm_ui::weight::regular},
    {7.2f, welm_ui::weight::semibold},  {10.5f, welm_ui::weight::semibold},
    {12.0f, welm_ui::weight::semibold}, {12.8f, welm_ui::weight::semibold},
    {14.0f, welm_ui::weight::semibold}, {14.5f, welm_ui::weight::semibold},
    {16.0f, welm_ui::weight::semibold}, {10.0f, welm_ui::weight::bold},
    {17.0f, welm_ui::weight::bold},     {20.0f, welm_ui::weight::bold},
};

}  // namespace chat
