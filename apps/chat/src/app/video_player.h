// The window's one child widget: the player that shows the local camera in the call's self view.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "welm_callstream/callstream.h"
#include "welm_ui/geometry.h"
#include "welm_ui/image.h"
#include "welm_ui/layout.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/widget.h"

namespace chat {

class VideoPlayer final : public welm_ui::widget::Widget {
public:
    std::string_view type_name() const override { return "VideoPlayer"; }
    welm_ui::Rect bounds() const override { return rect_; }
    bool redraws_every_frame() const override { return true; }
    bool paints_whole_bounds() const override { return true; }
    // The application feeds it pictures and makes its layout node; it reads no document and
    // takes no input.
    void sync(automerge_doc::Document&) override {}
    std::optional<welm_ui::NodeId> build_layout(welm_ui::LayoutTree&, welm_ui::NodeMap&) override {
        return std::nullopt;
    }
    void handle_event(const welm_ui::Event&, const welm_ui::EventContext&, automerge_doc::Document&, bool&, double,
                      const welm_ui::LayoutContext&) override {}
    // Places the player at `origin` plus its node's computed location, with the computed size.
    void apply_layout(const welm_ui::LayoutTree& tree, welm_ui::NodeId node, welm_ui::Point origin) override {
        if (const auto box = tree.layout(node)) {
            rect_ = welm_ui::Rect::from_xywh(origin.x + box->x, origin.y + box->y, box->width, box->height);
        }
    }
    void draw(welm_ui::State& state, welm_ui::Painter& painter) override {
        (void)state;
        paint(painter.scene, painter.transform, 0.0);
    }

    // The self view shows the camera's pictures at half their size, at most one in each
    // kSelfViewInterval: a preview tile needs no more, and each picture shown is a redraw.
    static constexpr std::chrono::milliseconds kSelfViewInterval{66};

    // Whether a camera picture taken at `now` would be shown.
    bool wants_picture(std::chrono::steady_clock::time_point now) const {
        return !shown_at_ || now - *shown_at_ >= kSelfViewInterval;
    }
    // Shows a camera picture (straight RGBA, width x height x 4 bytes) at half its size, each
    // pixel the mean of a 2x2 block; false when it is not shown (too small, too few bytes).
    bool show_camera_picture(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                             std::chrono::steady_clock::time_point now) {
        const std::uint32_t w = width / 2;
        const std::uint32_t h = height / 2;
        if (w == 0 || h == 0 || rgba.size() / 4 / width < height) return false;
        half_.resize(std::size_t{w} * h * 4);
        const std::size_t row = std::size_t{width} * 4;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* top = rgba.data() + 2 * y * row;
            const std::uint8_t* bottom = top + row;
            std::uint8_t* out = half_.data() + std::size_t{y} * w * 4;
            for (std::uint32_t x = 0; x < w; ++x, top += 8, bottom += 8, out += 4) {
                for (int c = 0; c < 4; ++c) {
                    out[c] = static_cast<std::uint8_t>((top[c] + top[c + 4] + bottom[c] + bottom[c + 4] + 2) / 4);
                }
            }
        }
        std::optional<welm_ui::Image> image = welm_ui::Image::from_rgba(half_, w, h);
        if (!image) return false;
        picture_ = std::move(*image);
        shown_at_ = now;
        return true;
    }
    // Forgets the picture: the camera stopped, and nothing stale is shown meanwhile.
    void clear() {
        picture_.reset();
        shown_at_.reset();
    }
    // Whether a picture has been decoded.
    bool has_media() const { return picture_.has_value(); }
    // The newest picture; none before the first packet that completes one.
    const std::optional<welm_ui::Image>& picture() const { return picture_; }
    // Paints the picture over the player's rectangle, cut to corners of `radius`; nothing
    // without a picture.
    void paint(welm_ui::Scene& scene, const welm_ui::Transform& transform, double radius) const {
        if (!picture_ || rect_.is_empty()) return;
        welm_ui::paint_image_cover(scene, transform, *picture_, rect_, radius);
    }

private:
    welm_ui::Rect rect_;
    std::optional<welm_ui::Image> picture_;
    std::optional<std::chrono::steady_clock::time_point> shown_at_;
    std::vector<std::uint8_t> half_;  // the last picture at half size, kept for its buffer
};

}  // namespace chat
