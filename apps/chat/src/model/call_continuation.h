// The state of the call the user is in, handed to the UI framework for safekeeping and handed
// back to resume the call.
#pragma once

#include <string>

#include "realtime_continuity/realtime_continuity.h"

namespace chat {

struct ChatCallContinuation {
    std::string workspace_id;
    std::string channel_id;  // the voice channel
    realtime_continuity::RealtimeMediaFacets media;
    realtime_continuity::RealtimeControlIntent controls;

    bool operator==(const ChatCallContinuation&) const = default;
};

}  // namespace chat
