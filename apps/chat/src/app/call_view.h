// The call state of the window: the call the user is in and how its surface is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/floating_placement.h"
#include "app/transition.h"

namespace chat {

struct CallView {
    FloatingPlacement placement;
    double surface_width = 360.0;
    double surface_height = 220.0;
    std::string call_channel;
    bool call_active = false;
    bool expanded = false;
    bool participants_shown = true;
    bool muted = false;
    bool deafened = false;
    bool camera_off = false;
    bool sharing_screen = false;
};

// The participants list of the call surface: its transition and the value drawn.
struct ParticipantsPanel {
    Transition transition;
    double value = 1.0;
    bool wanted_open = true;
    bool initialised = false;
    bool animating = false;
    std::optional<double> fixed_value;  // replaces the animation when set
};

CallView default_call_view();
ParticipantsPanel new_participants_transition();

// The placement back to attached: nothing detached, no drag or hand-over, offsets and sizes 0.
void reset_call_placement(FloatingPlacement& placement);
// Call active on `channel`, not expanded, placement reset, deafened and sharing cleared.
void open_call_view(CallView& view, std::string_view channel);
// Call active, expanded and sharing cleared; placement reset.
void close_call_view(CallView& view);

}  // namespace chat
