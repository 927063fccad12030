// The window's hover tooltip: the text waiting to appear and whether it is shown. A tooltip
// appears once the pointer has rested on the same choice for the delay; every operation that
// depends on time takes the instant it is asked at.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "welm_ui/geometry.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {

struct TooltipChoice {
    std::string text;
    welm_ui::Rect anchor;
    bool operator==(const TooltipChoice&) const = default;
};

struct TooltipHost {
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDelay{500};

    std::optional<std::string> pending;  // the tooltip under the pointer, shown or waiting
    welm_ui::Rect anchor;
    bool shown = false;
    Clock::time_point since{};  // when the pointer came to `pending`
    // A tooltip hidden by a press, a key, a resize or a popup; it stays hidden while the pointer
    // rests on it.
    std::optional<TooltipChoice> dismissed;
    welm_ui::Rect last_window;      // the window of the previous frame
    bool overlay_was_open = false;  // whether a popup was open in the previous frame

    bool has_pending() const { return pending.has_value() && !shown; }

    // Hides the tooltip shown or waiting until the pointer moves to another choice.
    void hide() {
        if (pending) dismissed = TooltipChoice{*pending, anchor};
        pending.reset();
        shown = false;
    }

    // Once per frame: a window that changed size or a popup that opened hides the tooltip.
    void note_frame(const welm_ui::Rect& window, bool overlay_open) {
        const bool resized =
            window.width() != last_window.width() || window.height() != last_window.height();
        if ((resized && !last_window.is_empty()) || (overlay_open && !overlay_was_open)) hide();
        last_window = window;
        overlay_was_open = overlay_open;
    }

    // What the pointer is over now; true when that changes what is pending or shown.
    bool on_pointer(const std::optional<TooltipChoice>& choice, Clock::time_point now) {
        if (dismissed && choice == dismissed) return false;
        dismissed.reset();
        if (!choice) {
            const bool changed = pending.has_value();
            pending.reset();
            shown = false;
            return changed;
        }
        if (pending == choice->text && anchor == choice->anchor) return false;
        // Moving from one shown tooltip straight onto another shows the new one at once.
        const bool keep_shown = shown;
        pending = choice->text;
        anchor = choice->anchor;
        since = now;
        shown = keep_shown;
        return true;
    }

    // Shows the pending tooltip once its delay has passed; answers whether one is shown.
    bool tick(Clock::time_point now) {
        if (pending && !shown && now - since >= kDelay) shown = true;
        return shown;
    }

    // The tooltip to draw, when one is shown.
    std::optional<TooltipChoice> current() const {
        if (!shown || !pending) return std::nullopt;
        return TooltipChoice{*pending, anchor};
    }
};

// Paints a tooltip below `anchor`, centred on it and kept inside `window`: popup surface, a
// hairline outline and the text at 12 points in primary text.
void draw_hover_tooltip(welm_ui::Scene& scene, const welm_ui::Transform& transform, welm_ui::TextRenderer& text,
                        const welm_ui::Theme& theme, const welm_ui::Rect& anchor, std::string_view label,
                        const welm_ui::Rect& window);

}  // namespace chat
