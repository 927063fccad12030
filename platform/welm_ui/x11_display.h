// What the layer reads from the X11 display behind an SDL window (internal to the launch
// library). Kept apart so that Xlib's macros meet no other header.
#pragma once

#include <SDL.h>

#include <optional>

namespace welm_ui::launch {

// Xft.dpi / 96 when the window is on X11 and the resource is set and positive; else none.
std::optional<double> x11_scale(SDL_Window* window);

}  // namespace welm_ui::launch
