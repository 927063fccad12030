// The window's one child widget: the player that shows call video.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "welm_callstream/callstream.h"
#include "welm_ui/geometry.h"
#include "welm_ui/layout.h"
#include "welm_ui/widget.h"

namespace chat {

class VideoPlayer final : public welm_ui::widget::Widget {
public:
    std::string_view type_name() const override { return "VideoPlayer"; }
    welm_ui::Rect bounds() const override { return rect_; }
    bool redraws_every_frame() const override { return true; }
    bool paints_whole_bounds() const override { return true; }
    // Places the player at `origin` plus its node's computed location, with the computed size.
    void apply_layout(const welm_ui::LayoutTree& tree, welm_ui::NodeId node, welm_ui::Point origin) override {
        if (const auto box = tree.layout(node)) {
            rect_ = welm_ui::Rect::from_xywh(origin.x + box->x, origin.y + box->y, box->width, box->height);
        }
    }

    // The local camera's self view: decodes one H.264 packet and keeps the picture it completes.
    void feed_frame(std::span<const std::uint8_t> packet) {
        if (auto decoded = decoder_.decode(packet)) picture_ = std::move(*decoded);
    }
    // The newest self-view picture; none before the first packet that completes one.
    const std::optional<welm_callstream::Picture>& picture() const { return picture_; }

private:
    welm_ui::Rect rect_;
    welm_callstream::H264Decoder decoder_;
    std::optional<welm_callstream::Picture> picture_;
};

}  // namespace chat
