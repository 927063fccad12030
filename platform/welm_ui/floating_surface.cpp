/*
 * Turns a protocol rectangle into a window rectangle, giving none when its width or height is zero
 * or negative.
 */
#include "welm_ui/floating_surface.h"

namespace welm_ui::floating_surface {

std::optional<Rect> protocol_rect(const ProtocolRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    return Rect::from_xywh(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace welm_ui::floating_surface
