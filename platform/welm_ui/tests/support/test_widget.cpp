/*
 * Turns each kind of event into one short line of text, which TestWidget records so tests can
 * compare what the layer delivered as plain strings.
 */
#include "test_widget.h"

#include <cstdio>

namespace welm_ui::testing {

std::string describe(const Event& event, const EventContext& context) {
    // The 256-byte buffer holds the move, scroll and resize lines; snprintf cuts anything longer
    // instead of overrunning it.
    char buffer[256];
    const std::string mods = " mods=" + std::to_string(context.modifiers);
    if (const auto* k = std::get_if<KeyEvent>(&event)) {
        // A key with no character is read as a NamedKey and printed as its number, e.g. "key named
        // 5 down mods=0".
        std::string key = k->character() ? "char '" + *k->character() + "'"
                                         : "named " + std::to_string(static_cast<int>(std::get<NamedKey>(k->key)));
        return "key " + key + (k->released ? " up" : " down") + mods;
    }
    if (const auto* m = std::get_if<PointerMoveEvent>(&event)) {
        std::snprintf(buffer, sizeof buffer, "move %.0f,%.0f", m->position.x, m->position.y);
        return buffer;
    }
    if (const auto* b = std::get_if<PointerButtonEvent>(&event)) {
        return "button " + std::to_string(b->button) + (b->released ? " up" : " down");
    }
    if (const auto* s = std::get_if<ScrollEvent>(&event)) {
        if (const auto* lines = std::get_if<ScrollEvent::Lines>(&s->delta)) {
            std::snprintf(buffer, sizeof buffer, "scroll lines %.2f,%.2f", lines->x, lines->y);
        } else {
            const auto& px = std::get<ScrollEvent::Pixels>(s->delta);
            std::snprintf(buffer, sizeof buffer, "scroll pixels %.2f,%.2f", px.x, px.y);
        }
        return buffer;
    }
    if (const auto* r = std::get_if<ResizeEvent>(&event)) {
        std::snprintf(buffer, sizeof buffer, "resize %.0fx%.0f", r->logical_size.width, r->logical_size.height);
        return buffer;
    }
    if (const auto* f = std::get_if<FocusEvent>(&event)) return f->focused ? "focus in" : "focus out";
    if (const auto* t = std::get_if<TextCompositionEvent>(&event)) return "compose '" + t->text + "'";
    // Any event that none of the branches above matches is described as "close".
    return "close";
}

}  // namespace welm_ui::testing
