// Joining a voice channel and publishing the local user's call state.
#pragma once

#include <string_view>

#include "app/chat_app.h"
#include "automerge_doc/document.h"

namespace chat {

void join_voice_channel(ChatApp& app, std::string_view channel_id, automerge_doc::Document& doc);
// Dispatches muted, deafened and camera off; nothing outside a call.
void publish_call_state(ChatApp& app, automerge_doc::Document& doc);

}  // namespace chat
