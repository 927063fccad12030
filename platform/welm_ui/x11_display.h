// What the layer reads from the X11 display behind an SDL window (internal to the launch
// library). Kept apart so that Xlib's macros meet no other header.
#pragma once

#include <SDL.h>

#include <optional>

namespace welm_ui::launch {

// Xft.dpi / 96 when the window is on X11 and the resource is set and positive; else none.
std::optional<double> x11_scale(SDL_Window* window);

// Where the pointer is on the screen now, asked of the X server (SDL's own answer is only
// refreshed by some events and can lag behind); SDL's answer on other systems.
void pointer_on_screen(SDL_Window* window, int& x, int& y);

}  // namespace welm_ui::launch
