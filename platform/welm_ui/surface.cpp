/*
 * Paints floating-surface chrome. The outline radius is 14, capped at half the shorter side, so a
 * rect 20 high gets 10; the grip pill is centred horizontally.
 */
#include "welm_ui/surface.h"

#include <algorithm>

namespace welm_ui::surface {

Shape soft_outline(const Rect& rect) {
    const double radius = std::max(std::min({14.0, rect.width() / 2.0, rect.height() / 2.0}), 0.0);
    return RoundedRect{rect, radius};
}

void floating_drag_grip(Scene& scene, const Transform& transform, const Rect& header, Color color) {
    if (header.is_empty()) return;
    const double cx = (header.left + header.right) / 2.0;
    const Rect pill{cx - 18.0, header.top + 6.0, cx + 18.0, header.top + 10.0};
    scene.fill(RoundedRect{pill, 2.0}, color, transform);
}

}  // namespace welm_ui::surface
