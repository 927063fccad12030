// The animated openness of the navigation and details panels.
#pragma once

#include <chrono>
#include <optional>

namespace chat {

struct PanelAnimator {
    std::chrono::steady_clock::time_point last_tick;
    double value = 0.0;  // 0 closed, 1 open
    bool preferred_open = false;
    std::optional<bool> override_open;    // the user's explicit choice
    std::optional<bool> last_breakpoint;  // the breakpoint flag of the previous frame
};

PanelAnimator new_panel_animator(bool open);
PanelAnimator open_panel_animator();
PanelAnimator closed_panel_animator();

// The override when set, else preferred open and not `breakpoint`.
bool panel_target(const PanelAnimator& panel, bool breakpoint);
// The first call snaps to the target; a change of the flag afterwards drops the override.
void set_panel_breakpoint(PanelAnimator& panel, bool breakpoint);
// Moves the value toward the target; true while it is still moving.
bool tick_panel_animator(PanelAnimator& panel, bool breakpoint);
bool tick_panel_animator_at(PanelAnimator& panel, bool breakpoint, std::chrono::steady_clock::time_point now);
// The value clamped to 0..1 and eased out (cubic).
double eased_panel_value(const PanelAnimator& panel);
// The override becomes the opposite of the current target.
void toggle_panel_animator(PanelAnimator& panel, bool breakpoint);

}  // namespace chat
