/*
 * Reads two things from the X server behind an SDL window: the Xft.dpi resource turned into a
 * scale factor, and the pointer's position on the root window. Each falls back when the window is
 * not on X11.
 */
#include "welm_ui/x11_display.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace welm_ui::launch {

std::optional<double> x11_scale(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const char* value = XGetDefault(info.info.x11.display, "Xft", "dpi");
    if (value == nullptr) return std::nullopt;
    char* end = nullptr;
    const double dpi = std::strtod(value, &end);
    // A missing number, a value that is not positive (the negated test also catches NaN) or
    // anything above 768 dpi (8 × 96) gives none; "144" gives 1.5.
    if (end == value || !(dpi > 0.0) || dpi > 96.0 * 8) return std::nullopt;
    return dpi / 96.0;
}

void pointer_on_screen(SDL_Window* window, int& x, int& y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) &&
        info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
        unsigned int mask = 0;
        if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y,
                          &window_x, &window_y, &mask)) {
            x = root_x;
            y = root_y;
            return;
        }
    }
    // Reached when the window is null, not on X11, or the query fails.
    SDL_GetGlobalMouseState(&x, &y);
}

}  // namespace welm_ui::launch
