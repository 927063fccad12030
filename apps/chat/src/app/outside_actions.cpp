/*
 * Decides whether an action arriving from outside the window belongs to the chat app and, if it
 * does, runs it through the framework's action host and writes the outcome into the dispatch
 * record. Only chat actions are accepted. Destructive kinds stop until the caller confirms, and an
 * action that acts as another copy's user is refused.
 */
#include <string>
#include <utility>

#include "actions/context.h"
#include "actions/dispatch.h"
#include "actions/typed_action.h"
#include "app/chat_app.h"

namespace chat {

bool ChatApp::dispatch_outside_action(const welm_actions::TypedAction& action,
                                      const welm_actions::EncodedAction& encoded,
                                      automerge_doc::Document& doc, welm_ui::OutsideDispatch& out) {
    // Anything that is not a chat action returns false so that another handler can take it. Every
    // later path returns true, and a refusal or a failed dispatch is reported only through
    // out.error.
    const auto* chat_action = dynamic_cast<const TypedChatAction*>(&action);
    if (chat_action == nullptr) return false;
    // The window's own road: the action's context, the action host, the executor.
    out.destructive = is_destructive_kind(chat_action->action().kind_index());
    out.context = chat_action_context(chat_action->action());
    // The destructive flag and the context are filled in before this refusal, so the caller can
    // show the label when it asks for confirmation and then dispatch again with
    // destructive_confirmed set.
    if (out.destructive && !out.destructive_confirmed) {
        const std::string label = out.context->label.value_or("this action");
        out.error = welm_actions::ActionError::refused(label + " is destructive: confirm it");
        return true;
    }
    // Another copy's user writes from that copy only.
    if (const auto user = user_acted_as(chat_action->action()); user && *user != identity.local_user.id) {
        out.error = welm_actions::ActionError::refused(std::string(kOnlyAsLocalUser));
        return true;
    }
    auto dispatched = dispatch_encoded_action(framework.action_host, doc, encoded, action, out.context);
    if (!dispatched) out.error = std::move(dispatched).error();
    return true;
}

}  // namespace chat
