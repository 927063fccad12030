#include "welm_ui/offscreen.h"

#include <cairo.h>

#include <cmath>

#include "welm_ui/scene.h"

namespace welm_ui {
namespace {

constexpr double kMaxSide = 32767.0;

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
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

OffscreenRenderer::~OffscreenRenderer() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

OffscreenRenderer::Result<void> OffscreenRenderer::render_resilient(Scene& scene, const Transform& transform) {
    if (pixel_width_ == 0 || pixel_height_ == 0) return welm::unexpected(std::string("invalid render size"));
    if (!scene.is_recording()) return welm::unexpected(std::string("scene is not a recording"));
    if (surface_ == nullptr) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pixel_width_),
                                              static_cast<int>(pixel_height_));
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            const std::string message = cairo_status_to_string(cairo_surface_status(surface_));
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            return welm::unexpected("cannot create render surface: " + message);
        }
        cairo_surface_set_device_scale(surface_, scale_, scale_);
    }
    scene.close_layers();
    cairo_surface_flush(scene.recording_surface());

    cairo_t* cr = cairo_create(surface_);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (set_transform(cr, transform)) {
        cairo_set_source_surface(cr, scene.recording_surface(), 0, 0);
        cairo_paint(cr);
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    if (status != CAIRO_STATUS_SUCCESS) {
        return welm::unexpected(std::string("render failed: ") + cairo_status_to_string(status));
    }
    return {};
}

OffscreenRenderer::Result<std::vector<std::uint8_t>> OffscreenRenderer::encode_png() const {
    if (surface_ == nullptr) return welm::unexpected(std::string("nothing rendered"));
    // Write opaque pixels as RGB24 so the PNG has no alpha channel.
    cairo_surface_t* rgb = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(surface_), CAIRO_FORMAT_RGB24, static_cast<int>(pixel_width_),
        static_cast<int>(pixel_height_), cairo_image_surface_get_stride(surface_));
    std::vector<std::uint8_t> bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(rgb, append_bytes, &bytes);
    cairo_surface_destroy(rgb);
    if (status != CAIRO_STATUS_SUCCESS) {
        return welm::unexpected(std::string("PNG encoding failed: ") + cairo_status_to_string(status));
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
