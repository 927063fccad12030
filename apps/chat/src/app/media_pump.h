// The call media pump: each frame, local media captured, encoded and sent, remote media received,
// decoded and played.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/chat_app.h"
#include "automerge_doc/document.h"
#include "media/frame.h"

namespace chat {

// One pump step, run by sync.
void pump_call_media(ChatApp& app, automerge_doc::Document& doc);
// Connects the transport to the call and adds every other participant with a ticket.
void connect_call_peers(ChatApp& app, automerge_doc::Document& doc);
// True when the frame was handed to the transport, false when a limit stopped it.
bool publish_media_frame(ChatApp& app, std::string_view sender_id, MediaKind kind, std::uint64_t timestamp,
                         std::span<const std::uint8_t> payload);

}  // namespace chat
