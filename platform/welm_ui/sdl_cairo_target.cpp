/*
 * Lets Cairo paint straight into an SDL surface's pixels for one paint. open maps the SDL pixel
 * format to a Cairo format and locks the surface when SDL requires it. It then wraps the same
 * pixel memory and sets the device scale. The destructor flushes Cairo's drawing into the pixels,
 * destroys the wrapper and unlocks. A move hands both pointers over, so only one object unlocks.
 */
#include "welm_ui/sdl_cairo_target.h"

#include <utility>

namespace welm_ui::sdl {
namespace {

// The Cairo format of the SDL pixel formats the layer paints into; none for any other.
std::optional<cairo_format_t> cairo_format_of(const SDL_Surface& surface) {
    switch (surface.format->format) {
        case SDL_PIXELFORMAT_RGB888:
            return CAIRO_FORMAT_RGB24;
        case SDL_PIXELFORMAT_ARGB8888:
            return CAIRO_FORMAT_ARGB32;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<CairoTarget> CairoTarget::open(SDL_Surface& surface, double scale) {
    const std::optional<cairo_format_t> format = cairo_format_of(surface);
    if (!format) return std::nullopt;
    // The format is checked before locking, so an unsupported surface stays untouched; the pixel
    // pointer is read only after the lock.
    if (SDL_MUSTLOCK(&surface)) SDL_LockSurface(&surface);
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(surface.pixels), *format, surface.w, surface.h, surface.pitch);
    cairo_surface_set_device_scale(target, scale, scale);
    return CairoTarget(&surface, target);
}

CairoTarget::CairoTarget(CairoTarget&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      target_(std::exchange(other.target_, nullptr)) {}

CairoTarget::~CairoTarget() {
    if (target_ != nullptr) {
        cairo_surface_flush(target_);
        cairo_surface_destroy(target_);
    }
    // Unlocks under the same SDL_MUSTLOCK test that open used to lock.
    if (surface_ != nullptr && SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
}

}  // namespace welm_ui::sdl
