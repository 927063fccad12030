// Applying a chat action to the document: one writer per kind, handed the action's fields.
#pragma once

#include "actions/chat_action.h"
#include "automerge_doc/document.h"
#include "welm_actions/action.h"

namespace chat {

// Calls the one writer that belongs to the action's kind. An action carrying a text over its
// bound (oversized_action_text) is refused with that text and writes nothing, and so is a reaction
// that is not one emoji (is_emoji), with "reaction is not an emoji", and so is an action the
// document refuses (action_refusal: a missing channel or message, a taken or malformed id), with
// that reason. Otherwise whether the document changes is the writer's decision (an action that
// is already true leaves it as it was) and apply answers success.
welm_actions::Result<void> apply_chat_action(const ChatAction& action,
                                             automerge_doc::Document& doc);

}  // namespace chat
