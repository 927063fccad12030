// The Cairo target over an SDL window's pixels (internal to the launch library): the window
// surface is locked and wrapped for one paint, then flushed, released and unlocked.
#pragma once

#include <SDL.h>
#include <cairo.h>

#include <optional>

namespace welm_ui::sdl {

class CairoTarget {
  public:
    // Locks `surface` and wraps its pixels at `scale` device pixels per unit; none, with the
    // surface left as it was, when its pixel format is not one Cairo paints.
    static std::optional<CairoTarget> open(SDL_Surface& surface, double scale);

    CairoTarget(CairoTarget&& other) noexcept;
    CairoTarget& operator=(CairoTarget&&) = delete;
    CairoTarget(const CairoTarget&) = delete;
    CairoTarget& operator=(const CairoTarget&) = delete;
    // Flushes what was painted into the pixels, releases the target and unlocks the surface.
    ~CairoTarget();

    cairo_surface_t* get() const { return target_; }

  private:
    CairoTarget(SDL_Surface* surface, cairo_surface_t* target)
        : surface_(surface), target_(target) {}

    SDL_Surface* surface_;
    cairo_surface_t* target_;
};

}  // namespace welm_ui::sdl
