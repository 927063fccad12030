/*
 * Sizes a canvas in device pixels from a logical size and scale, makes it on the first render
 * (memory from a PageBlock rounded up to whole huge pages, wrapped as a cairo ARGB32 image
 * surface) and then reuses it for each later render. Each render replays the scene's recording
 * surface over the whole canvas and forces every alpha to 0xff. encode_png feeds the canvas row by
 * row to png::write as RGB, and argb_at reads single pixels. pixels_ holds the memory that
 * surface_ points into, so it must stay alive while surface_ exists.
 */
#include "welm_ui/offscreen.h"

#include <cairo.h>

#include <cmath>
#include <new>

#include "welm_ui/png_write.h"
#include "welm_ui/scene.h"

namespace welm_ui {
namespace {

// A side beyond this many device pixels leaves both sizes at zero, so every render fails with
// "invalid render size".
constexpr double kMaxSide = 32767.0;

// The rows of an opaque image surface as 8-bit RGB, one at a time into `row`.
struct RgbRows {
    const unsigned char* pixels;
    int width;
    int stride;
    std::uint8_t* row;
};
// One shared buffer is refilled on each call, so a returned row is valid only until png::write
// asks for the next one. Example: 0xff336699 becomes the bytes 0x33, 0x66, 0x99.
const std::uint8_t* rgb_row(std::uint32_t y, const void* context) {
    const auto& rows = *static_cast<const RgbRows*>(context);
    // Cairo keeps each pixel as a native 32-bit 0xXXRRGGBB.
    const auto* source = reinterpret_cast<const std::uint32_t*>(rows.pixels + std::size_t{y} * rows.stride);
    for (int x = 0; x < rows.width; ++x) {
        const std::uint32_t p = source[x];
        rows.row[3 * x] = static_cast<std::uint8_t>(p >> 16);
        rows.row[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
        rows.row[3 * x + 2] = static_cast<std::uint8_t>(p);
    }
    return rows.row;
}

// Every pixel of an image surface made opaque: the frame as if drawn over black, since a colour
// drawn over black keeps its premultiplied channels.
void make_opaque(cairo_surface_t* surface) {
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        // Only the alpha byte is set. A premultiplied pixel with alpha 0x80 and red 0x40 keeps red
        // 0x40, which is exactly that colour blended over black.
        for (int x = 0; x < width; ++x) row[x] |= 0xff000000u;
    }
    // The pixels were changed behind cairo's back, so cairo must be told before it uses them
    // again.
    cairo_surface_mark_dirty(surface);
}

}  // namespace

OffscreenRenderer::OffscreenRenderer(std::uint32_t width, std::uint32_t height, double device_scale) {
    // A NaN, infinite, zero or negative scale falls back to 1.
    scale_ = std::isfinite(device_scale) && device_scale > 0.0 ? device_scale : 1.0;
    // Rounds up so a partial device pixel is still covered: 101 logical pixels at scale 1.5 gives
    // 151.5, so 152.
    const double pw = std::ceil(width * scale_);
    const double ph = std::ceil(height * scale_);
    if (pw >= 1.0 && ph >= 1.0 && pw <= kMaxSide && ph <= kMaxSide) {
        pixel_width_ = static_cast<std::uint32_t>(pw);
        pixel_height_ = static_cast<std::uint32_t>(ph);
    }
}

OffscreenRenderer::~OffscreenRenderer() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

OffscreenRenderer::Result<void> OffscreenRenderer::render_resilient(Scene& scene, const Transform& transform) {
    if (pixel_width_ == 0 || pixel_height_ == 0) return welm::unexpected(std::string("invalid render size"));
    if (!scene.is_recording()) return welm::unexpected(std::string("scene is not a recording"));
    if (surface_ == nullptr) {
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(pixel_width_));
        const std::size_t bytes = static_cast<std::size_t>(stride) * pixel_height_;
        // Whole huge pages: a frame touches every pixel, and one fault per 2 MiB costs far less
        // than one per 4 KiB.
        const std::size_t room = (bytes + page_block::kHugePage - 1) / page_block::kHugePage * page_block::kHugePage;
        try {
            pixels_ = page_block::PageBlock(room, false);
        } catch (const std::bad_alloc&) {
            return welm::unexpected(std::string("cannot create render surface: out of memory"));
        }
        surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels_.data()),
                                                       CAIRO_FORMAT_ARGB32, static_cast<int>(pixel_width_),
                                                       static_cast<int>(pixel_height_), stride);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            const std::string message = cairo_status_to_string(cairo_surface_status(surface_));
            cairo_surface_destroy(surface_);
            // Both the surface and its memory are released, so the next render tries to make them
            // again from scratch.
            surface_ = nullptr;
            pixels_ = {};
            return welm::unexpected("cannot create render surface: " + message);
        }
        cairo_surface_set_device_scale(surface_, scale_, scale_);
    }
    // Layers still open are closed first, so their drawing is part of the recording that gets
    // replayed.
    scene.close_layers();
    cairo_surface_flush(scene.recording_surface());

    cairo_t* cr = cairo_create(surface_);
    // SOURCE replaces pixels instead of blending, so nothing of the previous frame shows through
    // where the scene is transparent.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (set_transform(cr, transform)) {
        cairo_set_source_surface(cr, scene.recording_surface(), 0, 0);
    } else {
        // When the transform cannot be set, the whole canvas is cleared instead; after make_opaque
        // it is black.
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    // Runs even when painting failed, so the canvas stays opaque whatever is returned.
    make_opaque(surface_);
    if (status != CAIRO_STATUS_SUCCESS) {
        return welm::unexpected(std::string("render failed: ") + cairo_status_to_string(status));
    }
    return {};
}

OffscreenRenderer::Result<std::vector<std::uint8_t>> OffscreenRenderer::encode_png() const {
    if (surface_ == nullptr) return welm::unexpected(std::string("nothing rendered"));
    // The canvas is opaque, so the PNG has no alpha channel.
    cairo_surface_flush(surface_);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(pixel_width_) * pixel_height_ / 4);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(pixel_width_) * 3);
    const RgbRows rows{cairo_image_surface_get_data(surface_), static_cast<int>(pixel_width_),
                       cairo_image_surface_get_stride(surface_), row.data()};
    if (!png::write(pixel_width_, pixel_height_, false, rgb_row, &rows, bytes)) {
        return welm::unexpected(std::string("PNG encoding failed"));
    }
    return bytes;
}

std::uint32_t OffscreenRenderer::argb_at(std::uint32_t x, std::uint32_t y) const {
    // A rendered pixel always has alpha 0xff, so a result of 0 can only mean out of range or not
    // rendered yet.
    if (surface_ == nullptr || x >= pixel_width_ || y >= pixel_height_) return 0;
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride + x * 4);
}

}  // namespace welm_ui
