// What the document says against an action before any writer runs: the channel, message,
// category or workspace it names is missing, or the id it would create is taken or malformed.
// The writers themselves skip such actions silently; callers outside the window need the reason.
// An action that is valid and already true (archiving an archived channel, a reaction already
// there) is not refused: it simply changes nothing.
#pragma once

#include <optional>
#include <string>

#include "actions/chat_action.h"
#include "automerge_doc/document.h"

namespace chat {

// The reason `action` cannot be applied to `doc`, or none. Cost: a few lookups (the message
// index answers for messages), never a walk of a channel's history.
std::optional<std::string> action_refusal(const ChatAction& action,
                                          const automerge_doc::Document& doc);

}  // namespace chat
