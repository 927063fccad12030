/*
 * Moves a panel's openness between 0 and 1 toward a target. An explicit toggle decides the target
 * when one is set; otherwise the panel opens when preferred and the breakpoint flag is off. Each
 * tick closes a share of the remaining distance that depends on the elapsed time, and it snaps
 * onto the target once close enough.
 */
#include "app/panel_animator.h"

#include <algorithm>
#include <cmath>

namespace chat {

namespace {
constexpr double kAnimationRate = 14.0;
constexpr double kLongestStep = 0.1;
constexpr double kSnapDistance = 0.001;
}  // namespace

PanelAnimator new_panel_animator(bool open) {
    PanelAnimator panel;
    panel.last_tick = std::chrono::steady_clock::now();
    panel.value = open ? 1.0 : 0.0;
    panel.preferred_open = open;
    return panel;
}

PanelAnimator open_panel_animator() { return new_panel_animator(true); }
PanelAnimator closed_panel_animator() { return new_panel_animator(false); }

bool panel_target(const PanelAnimator& panel, bool breakpoint) {
    if (panel.override_open) return *panel.override_open;
    return panel.preferred_open && !breakpoint;
}

void set_panel_breakpoint(PanelAnimator& panel, bool breakpoint) {
    if (panel.last_breakpoint == breakpoint) return;
    const bool first = !panel.last_breakpoint.has_value();
    panel.last_breakpoint = breakpoint;
    // The first flag seen places the panel at its target with no animation. A later change of the
    // flag drops the user's override, so the default for the new breakpoint applies again.
    if (first) {
        panel.value = panel_target(panel, breakpoint) ? 1.0 : 0.0;
    } else {
        panel.override_open.reset();
    }
}

bool tick_panel_animator_at(PanelAnimator& panel, bool breakpoint, std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - panel.last_tick).count();
    // A long pause between frames counts as at most 0.1 s, so one tick moves at most 1 - e^-1.4 ≈
    // 75% of the remaining distance. A clock that seems to run backwards gives dt 0 and no
    // movement.
    const double dt = std::clamp(elapsed, 0.0, kLongestStep);
    panel.last_tick = now;
    const double target = panel_target(panel, breakpoint) ? 1.0 : 0.0;
    // Exponential approach. At 60 frames per second the factor is 1 - e^(-14/60) ≈ 0.21, so from 0
    // toward 1 the value reads about 0.21, then about 0.37, and so on.
    panel.value += (target - panel.value) * (1.0 - std::exp(-kAnimationRate * dt));
    // Within 0.001 of the target the value lands on it exactly, and false tells the caller that no
    // more frames are needed.
    if (std::abs(panel.value - target) < kSnapDistance) {
        panel.value = target;
        return false;
    }
    return true;
}

bool tick_panel_animator(PanelAnimator& panel, bool breakpoint) {
    return tick_panel_animator_at(panel, breakpoint, std::chrono::steady_clock::now());
}

double eased_panel_value(const PanelAnimator& panel) {
    const double v = std::clamp(panel.value, 0.0, 1.0);
    const double rest = 1.0 - v;
    // Cubic ease-out: a value of 0.5 becomes 1 - 0.5³ = 0.875, so the panel covers most of the
    // distance early.
    return 1.0 - rest * rest * rest;
}

void toggle_panel_animator(PanelAnimator& panel, bool breakpoint) {
    // The override flips what the panel is heading for now, not the preferred state. A second
    // toggle sets the override back to match that earlier target.
    panel.override_open = !panel_target(panel, breakpoint);
}

}  // namespace chat
