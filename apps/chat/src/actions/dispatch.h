// Dispatching chat actions from the interface through the action host: the action is encoded
// as a payload, the document heads and actor are noted, its context is merged with the host's,
// and the framework's executor applies it (apply_chat_action), committing it as one change.
//
// A successful dispatch keeps the heads from before the first action since the framework last
// took them (ActionHost::start_heads) and the encoded action (ActionHost::last_action); when the
// framework bound a dispatch report (welm_ui::bound_dispatch), the heads before and after are
// reported to it. A failed dispatch changes neither and is only logged: warning
// "action dispatch failed" with the error's display text and the payload kind.
#pragma once

#include <optional>
#include <string_view>

#include "actions/chat_action.h"
#include "automerge_doc/document.h"
#include "welm_actions/action.h"
#include "welm_actions/context.h"
#include "welm_ui/action_host/action_host.h"

namespace chat {

// The one entry of the interface for chat actions: dispatch_with_context with kind
// "chat.action" and chat_action_context of the action. The outcome is only logged.
void dispatch_chat_action(welm_ui::ActionHost& host, automerge_doc::Document& doc,
                          const ChatAction& action);

// dispatch_typed_action; a failure is logged, and nothing is returned.
void dispatch_with_context(welm_ui::ActionHost& host, automerge_doc::Document& doc,
                           std::string_view kind, const ChatAction& action,
                           std::optional<welm_actions::ActionContext> context);

// Encodes the action under `kind`, then dispatch_encoded_action.
welm_actions::Result<void> dispatch_typed_action(
    welm_ui::ActionHost& host, automerge_doc::Document& doc, std::string_view kind,
    const ChatAction& action, std::optional<welm_actions::ActionContext> context);

// The road of any typed action with its encoded form: the heads before (the bound dispatch's,
// else the document's), the actor, the context (the given one enriched by the host's, or a copy
// of the host's when none is given), the executor with a fresh local transport, the report of
// the heads, then the host's start heads and last action. On an error the host is unchanged.
welm_actions::Result<void> dispatch_encoded_action(
    welm_ui::ActionHost& host, automerge_doc::Document& doc, welm_actions::EncodedAction encoded,
    const welm_actions::TypedAction& typed, std::optional<welm_actions::ActionContext> context);

// dispatch_encoded_action with a failure logged under the encoded kind.
void dispatch_encoded_with_context(welm_ui::ActionHost& host, automerge_doc::Document& doc,
                                   welm_actions::EncodedAction encoded,
                                   const welm_actions::TypedAction& typed,
                                   std::optional<welm_actions::ActionContext> context);

}  // namespace chat
