// The work record of an agent on a message.
#pragma once

namespace chat {

struct AgentWork {
    bool operator==(const AgentWork&) const = default;
};

}  // namespace chat
