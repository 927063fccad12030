#include "welm_ui/offscreen.h"

#include <cairo.h>
#include <png.h>
#include <sys/mman.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>

#include "welm_ui/scene.h"

namespace welm_ui {
namespace {

constexpr double kMaxSide = 32767.0;
// The canvas is allocated in whole huge pages, which the kernel may back as such: a frame touches
// every pixel, and one fault per 2 MiB costs far less than one per 4 KiB.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// The opaque pixels of an image surface as an 8-bit RGB PNG into `out`; `row` holds one row of
// them. Encoded for speed (the fastest DEFLATE level, no row filter, which on drawn frames also
// came out smaller than the Up filter): the pixels are the same as with any other setting, only
// the bytes differ. No C++ object lives in this frame, since libpng reports errors by a long jump
// into it.
bool write_rgb_png(unsigned char* pixels, int width, int height, int stride, std::vector<std::uint8_t>* out,
                   png_bytep row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_png_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // Cairo keeps each pixel as a native 32-bit 0xXXRRGGBB.
        const auto* source = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = source[x];
            row[3 * x] = static_cast<png_byte>(p >> 16);
            row[3 * x + 1] = static_cast<png_byte>(p >> 8);
            row[3 * x + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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
        for (int x = 0; x < width; ++x) row[x] |= 0xff000000u;
    }
    cairo_surface_mark_dirty(surface);
}

}  // namespace

OffscreenRenderer::OffscreenRenderer(std::uint32_t width, std::uint32_t height, double device_scale) {
    scale_ = std::isfinite(device_scale) && device_scale > 0.0 ? device_scale : 1.0;
    const double pw = std::ceil(width * scale_);
    const double ph = std::ceil(height * scale_);
    if (pw >= 1.0 && ph >= 1.0 && pw <= kMaxSide && ph <= kMaxSide) {
        pixel_width_ = static_cast<std::uint32_t>(pw);
        pixel_height_ = static_cast<std::uint32_t>(ph);
    }
}

void OffscreenRenderer::FreePixels::operator()(unsigned char* pixels) const { std::free(pixels); }

OffscreenRenderer::~OffscreenRenderer() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

OffscreenRenderer::Result<void> OffscreenRenderer::render_resilient(Scene& scene, const Transform& transform) {
    if (pixel_width_ == 0 || pixel_height_ == 0) return welm::unexpected(std::string("invalid render size"));
    if (!scene.is_recording()) return welm::unexpected(std::string("scene is not a recording"));
    if (surface_ == nullptr) {
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(pixel_width_));
        const std::size_t bytes = static_cast<std::size_t>(stride) * pixel_height_;
        const std::size_t room = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        pixels_.reset(static_cast<unsigned char*>(std::aligned_alloc(kHugePage, room)));
        if (!pixels_) return welm::unexpected(std::string("cannot create render surface: out of memory"));
        (void)::madvise(pixels_.get(), room, MADV_HUGEPAGE);  // only a hint
        surface_ = cairo_image_surface_create_for_data(pixels_.get(), CAIRO_FORMAT_ARGB32,
                                                       static_cast<int>(pixel_width_),
                                                       static_cast<int>(pixel_height_), stride);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            const std::string message = cairo_status_to_string(cairo_surface_status(surface_));
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            pixels_.reset();
            return welm::unexpected("cannot create render surface: " + message);
        }
        cairo_surface_set_device_scale(surface_, scale_, scale_);
    }
    scene.close_layers();
    cairo_surface_flush(scene.recording_surface());

    cairo_t* cr = cairo_create(surface_);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (set_transform(cr, transform)) {
        cairo_set_source_surface(cr, scene.recording_surface(), 0, 0);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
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
    std::vector<png_byte> row(static_cast<std::size_t>(pixel_width_) * 3);
    if (!write_rgb_png(cairo_image_surface_get_data(surface_), static_cast<int>(pixel_width_),
                       static_cast<int>(pixel_height_), cairo_image_surface_get_stride(surface_), &bytes, row.data())) {
        return welm::unexpected(std::string("PNG encoding failed"));
    }
    return bytes;
}

std::uint32_t OffscreenRenderer::argb_at(std::uint32_t x, std::uint32_t y) const {
    if (surface_ == nullptr || x >= pixel_width_ || y >= pixel_height_) return 0;
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride + x * 4);
}

}  // namespace welm_ui
