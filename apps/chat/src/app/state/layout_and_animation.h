// The window's geometry, the side panels and the animation flags.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/panel_animator.h"
#include "welm_ui/geometry.h"

namespace chat {

struct LayoutAndAnimation {
    PanelAnimator left_panel;
    PanelAnimator right_panel;
    welm_ui::Rect window_rect;
    float text_scale = 1.0f;
    // The sidebar's list below its header: how far it is scrolled down, where it showed in the
    // last frame, how tall its content was, and each row target's place before it was cut to
    // the list (by the target's command id), to scroll a focused row into view.
    double sidebar_scroll = 0.0;
    welm_ui::Rect sidebar_list;
    double sidebar_content_height = 0.0;
    std::vector<std::pair<std::string, welm_ui::Rect>> sidebar_rows;
    bool narrow = false;
    bool compact = false;
    bool relayout_requested = false;
    bool animating = false;
};

}  // namespace chat
