/*
 * Keeps the store's notices and how many were dismissed. text() shows the newest notice plus a
 * count of the others not yet dismissed, and draw() paints it as a bar and records the bar's rect.
 * handle_event() tracks the pointer so that a press inside that rect dismisses every current
 * notice. Notices added later raise the count past the dismissed ones and show the bar again.
 */
#include "welm_ui/store_notice.h"

#include <algorithm>
#include <variant>

#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace welm_ui {

// An unchanged list reports no change. Clamping stops a shorter list from leaving dismissed_ past
// its end.
bool StoreNotice::update(const std::vector<std::string>& notices) {
    if (notices == notices_) return false;
    notices_ = notices;
    dismissed_ = std::min(dismissed_, notices_.size());
    return true;
}

std::optional<std::string> StoreNotice::text() const {
    if (dismissed_ >= notices_.size()) return std::nullopt;
    std::string text = notices_.back();
    // Example: 4 notices with 1 dismissed gives more = 2 and "(and 2 more problems ...)".
    if (const std::size_t more = notices_.size() - dismissed_ - 1; more > 0) {
        text += " (and " + std::to_string(more) + " more problem" + (more > 1 ? "s" : "") +
                " with the stored document)";
    }
    return text;
}

void StoreNotice::draw(Painter& painter, const Rect& window) {
    const std::optional<std::string> shown = text();
    // Clearing bar_ while hidden keeps handle_event from taking clicks on an old rect.
    if (!shown || window.is_empty()) {
        bar_ = Rect{};
        return;
    }
    Scene& scene = painter.scene;
    const Transform& t = painter.transform;
    TextRenderer& text = painter.text;
    TextStyle style;
    style.size = 13.0f;
    style.wrap_width = std::max(window.width() - 56.0, 1.0);
    style.ellipsize = true;
    style.max_lines = 3;
    const TextLayout layout = text.layout(*shown, style);
    // The text is drawn 8 below the top, so the bar adds 8 above and 8 below the layout.
    const double height = layout.size().height + 16.0;
    bar_ = Rect{window.left, window.top, window.right, window.top + height};
    scene.fill(bar_, painter.theme.danger, t);
    text.draw_layout(scene, t.translated(window.left + 16.0, window.top + 8.0), layout,
                     Color::white());
    const TextSize close = text.measure("\xC3\x97", 15.0f);
    text.draw_text_weighted(scene,
                            t.translated(window.right - 16.0 - close.width,
                                         window.top + (height - close.height) / 2.0),
                            "\xC3\x97", 15.0f, weight::regular, Color::white());
}

bool StoreNotice::handle_event(const Event& event, double scale) {
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        // Pointer positions are turned into logical pixels; a non-positive scale counts as 1.
        const double s = scale > 0.0 ? scale : 1.0;
        pointer_ = Point{move->position.x / s, move->position.y / s};
        return false;
    }
    const auto* button = std::get_if<PointerButtonEvent>(&event);
    if (!button || !text() || !bar_.contains(pointer_)) return false;
    // A release inside the bar is consumed without effect; only the press dismisses.
    if (button->released) return true;
    dismissed_ = notices_.size();
    bar_ = Rect{};
    return true;
}

}  // namespace welm_ui
