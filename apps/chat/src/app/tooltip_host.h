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

    bool has_pending() const { return pending.has_value() && !shown; }

    // What the pointer is over now; true when that changes what is pending or shown.
    bool on_pointer(const std::optional<TooltipChoice>& choice, Clock::time_point now) {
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
