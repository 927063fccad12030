#include "doc/agent_work.h"

namespace chat {

// Stands in until the agent work writer is merged: writes nothing.
bool set_agent_work(automerge_doc::Document&, std::string_view, std::string_view, const AgentWork&,
                    const std::optional<std::string>&) {
    return false;
}

}  // namespace chat
