// The call view and the bridge to the host's realtime session.
#pragma once

#include <optional>

#include "app/call_view.h"
#include "app/floating_surface_request.h"
#include "app/host_bridge.h"
#include "welm_ui/geometry.h"

namespace chat {

struct CallViewAndHost {
    CallView call_view;
    ParticipantsPanel participants_panel;
    std::optional<FloatingSurfaceRequest> deferred_floating_request;
    HostBridge host;
    welm_ui::Rect host_surface_rect;  // as the floating-surface host last gave it
};

}  // namespace chat
