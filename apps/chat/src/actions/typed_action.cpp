/*
 * The borrowing and the owning typed-action wrappers both forward debug text and apply to the same
 * free functions, so an action behaves the same whichever form carries it.
 */
#include "actions/typed_action.h"

#include "actions/apply.h"

namespace chat {

std::string ChatActionRef::debug_text() const {
    return chat_action_debug_text(action_);
}

welm_actions::Result<void> ChatActionRef::apply(automerge_doc::Document& doc) const {
    return apply_chat_action(action_, doc);
}

std::string TypedChatAction::debug_text() const {
    return chat_action_debug_text(action_);
}

welm_actions::Result<void> TypedChatAction::apply(automerge_doc::Document& doc) const {
    return apply_chat_action(action_, doc);
}

}  // namespace chat
