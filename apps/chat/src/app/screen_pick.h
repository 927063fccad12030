// Picking the screen of a restored call off the UI thread: the desktop's screen-cast dialog may
// stay open for as long as the user needs, and the window keeps drawing meanwhile. The pick runs
// on a thread of its own and hands its one result back over a channel that sync polls.
#pragma once

#include <optional>
#include <string>

#include "channel/channel.h"
#include "media/screen_share.h"

namespace chat {

// A pick under way for a restored session.
struct PendingScreenPick {
    std::string session;  // the restored session's text
    std::string channel;  // the call it is for
    welm::Receiver<std::optional<ScreenSource>> result;
};

// Runs `picker` on a detached thread of its own, which owns a copy of it and sends its answer
// once. The thread never touches the application.
PendingScreenPick start_screen_pick(ScreenSourcePicker picker, std::string session,
                                    std::string channel);

}  // namespace chat
