#include "welm_ui/sdl_cairo_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace welm_ui::sdl {
namespace {

using SurfacePtr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

SurfacePtr make_surface(Uint32 format) {
    return SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 32, format), &SDL_FreeSurface);
}

std::uint32_t pixel(const SDL_Surface& surface, int x, int y) {
    const auto* row = static_cast<const unsigned char*>(surface.pixels) + y * surface.pitch;
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// What is painted reaches the window's pixels at the device scale once the target is let go, and
// a surface that needs locking is locked for exactly that long.
TEST(CairoTarget, PaintsIntoTheSurfaceAtItsScaleAndUnlocksIt) {
    for (const bool rle : {false, true}) {
        const SurfacePtr surface = make_surface(SDL_PIXELFORMAT_RGB888);
        ASSERT_NE(surface, nullptr);
        SDL_FillRect(surface.get(), nullptr, 0);
        if (rle) {
            // SDL encodes (and from then on wants the surface locked) on the first blit.
            ASSERT_EQ(SDL_SetColorKey(surface.get(), SDL_TRUE, 0x123456), 0);
            ASSERT_EQ(SDL_SetSurfaceRLE(surface.get(), 1), 0);
            const SurfacePtr scratch = make_surface(SDL_PIXELFORMAT_RGB888);
            ASSERT_EQ(SDL_BlitSurface(surface.get(), nullptr, scratch.get(), nullptr), 0);
        }
        ASSERT_EQ(SDL_MUSTLOCK(surface.get()), rle);
        {
            const std::optional<CairoTarget> target = CairoTarget::open(*surface, 2.0);
            ASSERT_TRUE(target.has_value());
            EXPECT_EQ(surface->locked, rle ? 1 : 0);
            cairo_t* cr = cairo_create(target->get());
            cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
            cairo_rectangle(cr, 0.0, 0.0, 1.0, 1.0);
            cairo_fill(cr);
            cairo_destroy(cr);
        }
        EXPECT_EQ(surface->locked, 0);
        ASSERT_EQ(SDL_LockSurface(surface.get()), 0);
        EXPECT_EQ(pixel(*surface, 1, 1) & 0xFFFFFF, 0xFF0000u) << "rle " << rle;
        EXPECT_EQ(pixel(*surface, 2, 0) & 0xFFFFFF, 0u) << "rle " << rle;
        SDL_UnlockSurface(surface.get());
    }
}

TEST(CairoTarget, RefusesAPixelFormatCairoDoesNotPaint) {
    const SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 16, SDL_PIXELFORMAT_RGB565),
                             &SDL_FreeSurface);
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(CairoTarget::open(*surface, 1.0).has_value());
    EXPECT_EQ(surface->locked, 0);
}

}  // namespace
}  // namespace welm_ui::sdl
