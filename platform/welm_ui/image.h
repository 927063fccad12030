// A decoded picture ready to paint: premultiplied 32-bit ARGB pixels, shared and never changed
// after creation, so copies are cheap and may cross threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

typedef struct _cairo_surface cairo_surface_t;

namespace welm_ui {

class Image {
public:
    // From straight (not premultiplied) RGBA bytes, `stride` bytes per row (0: width * 4).
    // None when the size is zero, too large, or the bytes are too few.
    static std::optional<Image> from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height, std::size_t stride = 0);
    // Adopts a Cairo ARGB32 image surface (takes a reference of its own). None for another
    // kind of surface or a surface in an error state.
    static std::optional<Image> from_cairo_surface(cairo_surface_t* surface);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    cairo_surface_t* cairo_surface() const { return surface_.get(); }

private:
    Image(std::shared_ptr<cairo_surface_t> surface, std::uint32_t w, std::uint32_t h)
        : surface_(std::move(surface)), width_(w), height_(h) {}

    std::shared_ptr<cairo_surface_t> surface_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace welm_ui
