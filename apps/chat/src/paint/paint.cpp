/*
 * Implements the chat window's paint helpers on top of a welm_ui scene. Every shape and text call
 * passes the context's transform to the scene, and rectangle shapes skip empty rectangles.
 * draw_text lays text out through the renderer's cache and, when a DrawnTextRecord is alive on the
 * calling thread, reports the text and its window-space box to it. DrawnTextRecord instances nest
 * as a per-thread stack: constructing one makes it the target and destroying it restores the
 * previous one, so they must be destroyed in reverse order of creation.
 */
#include "paint/paint.h"

#include <algorithm>
#include <utility>

#include "paint/colors.h"
#include "utf8/utf8.h"
#include "welm_ui/avatar.h"

namespace chat {
namespace {

using welm_ui::Color;
using welm_ui::Rect;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

// Each thread has its own innermost record; null means draw_text records nothing.
thread_local DrawnTextRecord* t_text_record = nullptr;

// The corner radius limited to half the width and half the height.
double clamped_radius(const Rect& rect, double radius) {
    // For example, a 10 x 4 rectangle with radius 8 gets radius 2.
    return std::min({radius, rect.width() / 2.0, rect.height() / 2.0});
}

}  // namespace

void PaintContext::fill_rounded_rect(const Rect& rect, Color color, double radius) const {
    if (rect.is_empty()) return;
    scene.fill(welm_ui::RoundedRect{rect, clamped_radius(rect, radius)}, color, transform);
}

void PaintContext::stroke_rounded_rect(const Rect& rect, Color color, double radius,
                                       double width) const {
    if (rect.is_empty()) return;
    scene.stroke(welm_ui::RoundedRect{rect, clamped_radius(rect, radius)},
                 welm_ui::StrokeStyle{width}, color, transform);
}

void PaintContext::fill_rect(const Rect& rect, Color color) const {
    if (rect.is_empty()) return;
    scene.fill(rect, color, transform);
}

void PaintContext::fill_circle(double cx, double cy, double radius, Color color) const {
    scene.fill(welm_ui::Circle{{cx, cy}, radius}, color, transform);
}

void PaintContext::stroke_circle(double cx, double cy, double radius, double width,
                                 Color color) const {
    scene.stroke(welm_ui::Circle{{cx, cy}, radius}, welm_ui::StrokeStyle{width}, color, transform);
}

void PaintContext::stroke_hline(double x0, double x1, double y, Color color) const {
    scene.stroke(welm_ui::Line{{x0, y}, {x1, y}}, welm_ui::StrokeStyle{1.0}, color, transform);
}

void PaintContext::push_clip(const Rect& rect) const {
    // The layer uses Normal blend at full opacity, so it only clips; each call needs a matching
    // pop_layer.
    scene.push_layer(welm_ui::BlendMode::Normal, 1.0f, rect, transform);
}

welm_ui::Size PaintContext::draw_text(std::string_view s, Color color, std::uint8_t weight,
                                      float size, double x, double y) const {
    if (s.empty()) return {};
    welm_ui::TextStyle style;
    style.size = size;
    style.weight = weight;
    const welm_ui::TextLayout& layout = text.layout_cached(s, style);
    text.draw_layout(scene, transform.translated(x, y), layout, color);
    const welm_ui::Size measured{static_cast<double>(layout.size().width), static_cast<double>(layout.size().height)};
    if (t_text_record != nullptr) {
        // Both corners go through the transform and min/max reorders them, so the box stays
        // well-formed even when the transform flips an axis.
        const welm_ui::Point a = transform.apply({x, y});
        const welm_ui::Point b = transform.apply({x + measured.width, y + measured.height});
        t_text_record->add({std::string(s),
                            Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)},
                            size});
    }
    return measured;
}

// The new record remembers the current one and takes its place, so texts drawn while it lives go
// only to it, not to outer records.
DrawnTextRecord::DrawnTextRecord() : outer_(t_text_record) { t_text_record = this; }
DrawnTextRecord::~DrawnTextRecord() { t_text_record = outer_; }

std::string PaintContext::fit_text(std::string_view s, float size, double max_width) const {
    if (!(max_width > 0.0)) return {};
    // The whole text is measured first, so text that fits comes back without an ellipsis.
    if (text.measure(s, size).width <= max_width) return std::string(s);
    std::string prefix;
    std::string candidate;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = welm::utf8::sequence_at(s, i).length;
        // Each candidate is the kept prefix, the next whole character and the ellipsis. The loop
        // stops at the first candidate that is too wide, so if even one character does not fit,
        // the result is just the ellipsis.
        candidate.assign(prefix).append(s.substr(i, length)).append(kEllipsis);
        if (text.measure(candidate, size).width > max_width) break;
        prefix.append(s.substr(i, length));
        i += length;
    }
    return prefix.append(kEllipsis);
}

void PaintContext::draw_avatar(std::string_view name, std::uint64_t color_slot,
                               std::optional<Presence> presence, double cx, double cy,
                               double radius) const {
    welm_ui::Avatar::draw_at(scene, transform, text,
                             Rect{cx - radius, cy - radius, cx + radius, cy + radius}, name,
                             palette_color(theme, color_slot), theme);
    if (!presence) return;
    // For radius 20, the dot sits 14.4 right of and below the centre, with radius 6.4 inside a
    // background ring of 8.4. The ring is painted first, so the dot covers all of it but a 2-unit
    // edge.
    const double dx = cx + 0.72 * radius;
    const double dy = cy + 0.72 * radius;
    fill_circle(dx, dy, 0.32 * radius + 2.0, theme.window_background);
    fill_circle(dx, dy, 0.32 * radius, presence_color(theme, *presence));
}

}  // namespace chat
