// The state of the call the user is in, handed to the UI framework for safekeeping and handed
// back to resume the call.
#pragma once

#include <string>

#include "welm_ui/realtime_continuity.h"

namespace chat {

struct ChatCallContinuation {
    std::string workspace_id;
    std::string channel_id;  // the voice channel
    welm_ui::realtime_continuity::RealtimeMediaFacets media;
    welm_ui::realtime_continuity::RealtimeControlIntent controls;

    bool operator==(const ChatCallContinuation&) const = default;
};

}  // namespace chat
