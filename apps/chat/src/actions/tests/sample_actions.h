// One action of every kind, in kind order, with distinct field values.
#pragma once

#include <vector>

#include "actions/chat_action.h"

namespace chat::testing {

// Returns a new vector on each call, so a test may change or move the actions it gets without
// affecting other tests.
inline std::vector<ChatAction> one_action_per_kind() {
    using A = ChatAction;
    // Reaction add and remove carry the same fields and differ only in kind. The call actions use
    // channel "c_v" and the message and channel actions use "c_1".
    return {
        A::SendMessage{"c_1", "m_1", "u_1", 10, "hi", std::nullopt, std::nullopt, {}, std::nullopt},
        A::EditMessage{"c_1", "m_1", "hey", 11},
        A::DeleteMessage{"c_1", "m_1"},
        A::AddReaction{"c_1", "m_1", "👍", "u_1"},
        A::RemoveReaction{"c_1", "m_1", "👍", "u_1"},
        A::PinMessage{"c_1", "m_1", true},
        A::CreateChannel{"ws_1", "cat_1", "c_2", "news", ChannelKind::Text},
        A::CreateCategory{"ws_1", "cat_2", "Misc"},
        A::RenameCategory{"cat_1", "Talk"},
        A::DeleteCategory{"cat_1"},
        A::SetCategoryCollapsed{"cat_1", true},
        A::ReorderChannel{"c_1", true},
        A::RenameChannel{"c_1", "general"},
        A::DeleteChannel{"c_1"},
        A::ArchiveChannel{"c_1", true},
        A::MarkRead{"c_1", "u_1", 3},
        A::SetAgentWork{"c_1", "m_1", AgentWork{}, std::nullopt},
        A::JoinCall{"c_v", "u_1"},
        A::LeaveCall{"c_v", "u_1"},
        A::SetCallState{"c_v", "u_1", true, false, false, false},
        A::SetScreenShare{"c_v", "u_1", true},
        A::SetCallTicket{"c_v", "u_1", "sim://local"},
    };
}

}  // namespace chat::testing
