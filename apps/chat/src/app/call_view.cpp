/*
 * Sets up and resets the window's call state; opening and closing a call both send the floating
 * placement back to attached through reset_call_placement.
 */
#include "app/call_view.h"

namespace chat {

CallView default_call_view() { return CallView{}; }

ParticipantsPanel new_participants_transition() {
    ParticipantsPanel panel;
    panel.transition = Transition::open();
    return panel;
}

// The attached chrome is copied out first because assigning a default FloatingPlacement would
// clear it along with everything else.
void reset_call_placement(FloatingPlacement& placement) {
    const welm_ui::Rect chrome = placement.attached_chrome;
    placement = FloatingPlacement{};
    placement.attached_chrome = chrome;
}

// muted and camera_off are not touched, so they carry over into the next call.
void open_call_view(CallView& view, std::string_view channel) {
    view.call_active = true;
    view.call_channel = std::string(channel);
    view.expanded = false;
    reset_call_placement(view.placement);
    view.deafened = false;
    view.sharing_screen = false;
}

void close_call_view(CallView& view) {
    view.call_active = false;
    view.expanded = false;
    view.sharing_screen = false;
    reset_call_placement(view.placement);
}

}  // namespace chat
