// The agent work record of a message in the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automerge_doc/document.h"
#include "model/agent_work.h"

namespace chat {

// Brings the work record of the message in line with `work`; a non-empty `say` becomes the
// message text when that text is empty. True when it changed the document; false (and no
// change) for a missing message.
bool set_agent_work(automerge_doc::Document& doc, std::string_view channel,
                    std::string_view message_id, const AgentWork& work,
                    const std::optional<std::string>& say);

}  // namespace chat
