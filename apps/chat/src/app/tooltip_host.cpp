/*
 * Draws a one-line hover tooltip: it measures the label, pads it into a rounded box, puts the box
 * below the anchor and centred on it, flips it above when it would pass the window's bottom, keeps
 * it inside the window, then fills, outlines and draws the label.
 */
#include "app/tooltip_host.h"

#include <algorithm>

namespace chat {

namespace {
constexpr float kTooltipTextSize = 12.0f;
constexpr double kPadX = 8.0;
constexpr double kPadY = 5.0;
constexpr double kGap = 6.0;
constexpr double kRadius = 6.0;
}  // namespace

void draw_hover_tooltip(welm_ui::Scene& scene, const welm_ui::Transform& transform, welm_ui::TextRenderer& text,
                        const welm_ui::Theme& theme, const welm_ui::Rect& anchor, std::string_view label,
                        const welm_ui::Rect& window) {
    if (label.empty()) return;
    const welm_ui::TextSize size = text.measure(label, kTooltipTextSize);
    const double w = size.width + 2.0 * kPadX;
    const double h = size.height + 2.0 * kPadY;
    const double centre = (anchor.left + anchor.right) / 2.0;
    // Below the anchor, centred on it, then moved inside the window (left and top edges win when
    // the window is smaller than the tooltip).
    double left = std::max(std::min(centre - w / 2.0, window.right - w), window.left);
    double top = anchor.bottom + kGap;
    // Example: anchor bottom 590, gap 6, height 24, window bottom 600 gives 620 > 600, so the box
    // goes above the anchor at anchor.top − 30.
    if (top + h > window.bottom) top = anchor.top - kGap - h;
    // The flipped position can still leave the window, so it is clamped again; the top edge wins.
    top = std::max(std::min(top, window.bottom - h), window.top);
    const welm_ui::Rect box{left, top, left + w, top + h};
    // Capping at half the width and height keeps the corners valid on very small boxes.
    const double radius = std::min({kRadius, w / 2.0, h / 2.0});
    scene.fill(welm_ui::RoundedRect{box, radius}, theme.popup_surface, transform);
    scene.stroke(welm_ui::RoundedRect{box, radius}, welm_ui::StrokeStyle{1.0}, theme.hairline, transform);
    text.draw_text_weighted(scene, transform.translated(left + kPadX, top + kPadY), label, kTooltipTextSize,
                            welm_ui::weight::regular, theme.primary_text);
}

}  // namespace chat
