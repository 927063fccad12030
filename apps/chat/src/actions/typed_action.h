// ChatAction as the executor sees it: the framework's typed-action interface (debug text, apply,
// and "needs a network transport", which no chat action does).
#pragma once

#include <string>
#include <utility>

#include "actions/chat_action.h"
#include "automerge_doc/document.h"
#include "welm_actions/action.h"

namespace chat {

// Borrows the action: the dispatch road hands the caller's action to the executor as is.
class ChatActionRef final : public welm_actions::TypedAction {
  public:
    explicit ChatActionRef(const ChatAction& action) : action_(action) {}

    const ChatAction& action() const { return action_; }

    std::string debug_text() const override;
    // apply_chat_action: exactly one writer; always success.
    welm_actions::Result<void> apply(automerge_doc::Document& doc) const override;
    bool needs_network() const override { return false; }

  private:
    const ChatAction& action_;
};

// Owns the action: what the decoder hands to the framework.
class TypedChatAction final : public welm_actions::TypedAction {
  public:
    explicit TypedChatAction(ChatAction action) : action_(std::move(action)) {}

    const ChatAction& action() const { return action_; }

    std::string debug_text() const override;
    welm_actions::Result<void> apply(automerge_doc::Document& doc) const override;
    bool needs_network() const override { return false; }

  private:
    ChatAction action_;
};

}  // namespace chat
