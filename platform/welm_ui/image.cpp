/*
 * Builds Image values on Cairo image surfaces. from_rgba checks the size and stride, creates a new
 * ARGB32 surface and copies the straight RGBA bytes into it premultiplied. from_cairo_surface
 * takes a further reference on an existing image surface. Both wrap the surface in a shared_ptr
 * whose deleter drops that one reference.
 */
#include "welm_ui/image.h"

#include <cairo.h>

#include <limits>

namespace welm_ui {
namespace {

std::shared_ptr<cairo_surface_t> share(cairo_surface_t* s) {
    return std::shared_ptr<cairo_surface_t>(s, [](cairo_surface_t* p) { cairo_surface_destroy(p); });
}

constexpr std::uint32_t kMaxSide = 32767;  // Cairo's largest image side

}  // namespace

std::optional<Image> Image::from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, std::size_t stride) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    if (stride == 0) stride = row;
    // The second test keeps stride * height within size_t, so the byte count on the next line
    // cannot wrap.
    if (stride < row || stride > std::numeric_limits<std::size_t>::max() / height) return std::nullopt;
    // The last row need not be padded: width 2, height 3, stride 0 gives stride 8 and needs 8 * 2
    // + 8 = 24 bytes.
    if (rgba.size() < stride * (height - 1) + row) return std::nullopt;

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                    static_cast<int>(height));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    // Cairo's data is touched directly, so pending drawing is flushed first and the surface is
    // marked dirty afterwards.
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    const int dst_stride = cairo_image_surface_get_stride(s);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba.data() + y * stride;
        // Destination rows advance by Cairo's own stride, which may differ from the input's.
        auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dst_stride);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t a = in[4 * x + 3];
            // Premultiply with rounding: c * a / 255.
            const auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            // Stored as one native 32-bit word, which is how ARGB32 lays out alpha and colours on
            // either byte order. For c = 255 and a = 128, (32640 + 127) / 255 gives 128; a = 0
            // makes every channel 0.
            out[x] = (a << 24) | (pm(in[4 * x]) << 16) | (pm(in[4 * x + 1]) << 8) | pm(in[4 * x + 2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return Image(share(s), width, height);
}

std::optional<Image> Image::from_cairo_surface(cairo_surface_t* surface) {
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    // Both 32-bit formats are accepted.
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    if (w <= 0 || h <= 0) return std::nullopt;
    // The added reference is the one the deleter later drops; the caller keeps its own.
    return Image(share(cairo_surface_reference(surface)), static_cast<std::uint32_t>(w),
                 static_cast<std::uint32_t>(h));
}

}  // namespace welm_ui
