// Joining a voice channel and publishing the local user's call state. Leaving is the leave
// command (app/commands.h); the screen-share flag is published by publish_screen_share
// (app/sync.h).
#pragma once

#include <string_view>

#include "app/chat_state.h"
#include "automerge_doc/document.h"

namespace chat {

// With write permission: leaves a call in another channel, opens the call view on this one,
// publishes membership, ticket and call state, publishes the microphone, connects the call's
// peers, plays the join tone and asks for a relayout. Joining the active call's channel again
// repeats all but the leave.
void join_voice_channel(ChatState& app, std::string_view channel_id, automerge_doc::Document& doc);
// Dispatches muted, deafened and camera off (as audio only, with talking = not muted); nothing
// outside a call.
void publish_call_state(ChatState& app, automerge_doc::Document& doc);

}  // namespace chat
