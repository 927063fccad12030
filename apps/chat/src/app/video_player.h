// The window's one child widget: the player that shows the local camera in the call's self view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

    // Decodes one H.264 packet of the local camera; a packet that completes a picture replaces
    // the one shown.
    void feed_frame(std::span<const std::uint8_t> packet) {
        std::optional<welm_callstream::Picture> picture = decoder_.decode(packet);
        if (!picture) return;
        if (std::optional<welm_ui::Image> image =
                welm_ui::Image::from_rgba(picture->pixels, picture->width, picture->height)) {
            picture_ = std::move(*image);
        }
    }
    // Forgets the picture and the decoder's state: the camera stopped, so the next picture
    // starts from a fresh key frame and nothing stale is shown meanwhile.
    void clear() {
        picture_.reset();
        decoder_ = welm_callstream::H264Decoder{welm_callstream::PixelFormat::Rgba};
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
    welm_callstream::H264Decoder decoder_{welm_callstream::PixelFormat::Rgba};
    std::optional<welm_ui::Image> picture_;
};

}  // namespace chat
