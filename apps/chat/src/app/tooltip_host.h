// The window's hover tooltip: the text waiting to appear and whether it is shown.
#pragma once

#include <optional>
#include <string>

#include "welm_ui/geometry.h"

namespace chat {

struct TooltipHost {
    std::optional<std::string> pending;  // a tooltip waiting for its delay, not yet shown
    welm_ui::Rect anchor;
    bool shown = false;

    bool has_pending() const { return pending.has_value() && !shown; }
};

}  // namespace chat
