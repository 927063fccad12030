// Renders a recorded scene into pixels without any display, and encodes them as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "page_block/page_block.h"
#include "result/result.h"
#include "welm_ui/geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace welm_ui {

class Scene;

class OffscreenRenderer {
public:
    template <class T>
    using Result = welm::Expected<T, std::string>;

    // `width` x `height` logical pixels at `device_scale` device pixels each.
    OffscreenRenderer(std::uint32_t width, std::uint32_t height, double device_scale = 1.0);
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;
    ~OffscreenRenderer();

    // Replays `scene` (a recording scene; its open layers are closed first) under `transform`
    // onto an opaque black canvas. Fails only when the canvas cannot be made (a size of zero or
    // beyond 32767 device pixels, or no memory) or the scene is not a recording.
    Result<void> render_resilient(Scene& scene, const Transform& transform);
    // The rendered pixels as PNG bytes (24-bit RGB, since the canvas is opaque).
    Result<std::vector<std::uint8_t>> encode_png() const;

    std::uint32_t pixel_width() const { return pixel_width_; }
    std::uint32_t pixel_height() const { return pixel_height_; }
    // The pixel at device coordinates as 0xAARRGGBB (opaque); 0 outside or before rendering.
    std::uint32_t argb_at(std::uint32_t x, std::uint32_t y) const;
    cairo_surface_t* surface() const { return surface_; }

private:
    std::uint32_t pixel_width_ = 0;
    std::uint32_t pixel_height_ = 0;
    double scale_ = 1.0;
    page_block::PageBlock pixels_;  // the canvas's memory, outliving surface_
    cairo_surface_t* surface_ = nullptr;
};

}  // namespace welm_ui
