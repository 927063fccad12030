/*
 * Carries a chat action from the interface into the document. The void entry points only log a
 * failure. dispatch_typed_action encodes the action and hands it, with a typed view, to
 * dispatch_encoded_action. That function gathers the heads, actor and merged context, runs the
 * executor, and updates the host only after the executor succeeds.
 */
#include "actions/dispatch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "actions/context.h"
#include "actions/registry.h"
#include "actions/typed_action.h"
#include "welm_actions/executor.h"
#include "welm_actions/log.h"

namespace chat {
namespace {

// Logs an error together with the payload kind; a success is silent.
void log_if_failed(const welm_actions::Result<void>& result, std::string_view kind) {
    if (!result) welm_actions::log::action_dispatch_failed(result.error(), kind);
}

}  // namespace

void dispatch_chat_action(welm_ui::ActionHost& host, automerge_doc::Document& doc,
                          const ChatAction& action) {
    dispatch_with_context(host, doc, kChatActionKind, action, chat_action_context(action));
}

void dispatch_with_context(welm_ui::ActionHost& host, automerge_doc::Document& doc,
                           std::string_view kind, const ChatAction& action,
                           std::optional<welm_actions::ActionContext> context) {
    log_if_failed(dispatch_typed_action(host, doc, kind, action, std::move(context)), kind);
}

welm_actions::Result<void> dispatch_typed_action(
    welm_ui::ActionHost& host, automerge_doc::Document& doc, std::string_view kind,
    const ChatAction& action, std::optional<welm_actions::ActionContext> context) {
    auto encoded = encode_chat_action(kind, action);
    if (!encoded) return welm::unexpected(std::move(encoded).error());
    // The typed view handed to the executor alongside the encoded payload. It is a local and lives
    // only for this call.
    const ChatActionRef typed(action);
    return dispatch_encoded_action(host, doc, std::move(encoded).value(), typed,
                                   std::move(context));
}

welm_actions::Result<void> dispatch_encoded_action(
    welm_ui::ActionHost& host, automerge_doc::Document& doc, welm_actions::EncodedAction encoded,
    const welm_actions::TypedAction& typed, std::optional<welm_actions::ActionContext> context) {
    // Read before the executor runs, because the change it commits moves the document heads.
    const std::optional<welm_actions::Heads> bound_before =
        welm_ui::bound_dispatch::typed_action_before(doc);
    welm_actions::Heads heads_before = bound_before ? *bound_before : doc.heads();

    const auto actor_id = doc.actor();
    // The actor id is copied into an owned byte vector, which is then moved into the executor
    // call.
    std::vector<std::uint8_t> actor(actor_id.begin(), actor_id.end());

    // There are three cases. With no host context, the given context is kept, which may be none.
    // With both present, the given context is enriched by the host's. With only the host's, a copy
    // of it is used.
    std::optional<welm_actions::ActionContext> merged;
    if (!host.host_context) {
        merged = std::move(context);
    } else if (context) {
        merged = context->enriched_by(*host.host_context);
    } else {
        merged = *host.host_context;
    }

    // A new local transport is created for each dispatch, so none is shared between dispatches.
    welm_actions::LocalTransport transport;
    auto receipt =
        merged
            ? welm_actions::executor::dispatch_by_with_context(doc, typed, encoded, transport,
                                                               std::move(actor), std::move(*merged))
            : welm_actions::executor::dispatch_by(doc, typed, encoded, transport, std::move(actor));
    // Returning here leaves the host untouched, because every host update comes after this check.
    if (!receipt) return welm::unexpected(std::move(receipt).error());

    if (bound_before) welm_ui::bound_dispatch::report_typed_action(doc, *bound_before, doc.heads());
    // Only the first successful dispatch after start_heads is cleared sets it, so it keeps the
    // heads from before a run of actions.
    if (!host.start_heads) host.start_heads = std::move(heads_before);
    host.last_action = std::move(encoded);
    return {};
}

void dispatch_encoded_with_context(welm_ui::ActionHost& host, automerge_doc::Document& doc,
                                   welm_actions::EncodedAction encoded,
                                   const welm_actions::TypedAction& typed,
                                   std::optional<welm_actions::ActionContext> context) {
    // Copied first because encoded is moved into the call, and the order in which the two
    // arguments of log_if_failed are evaluated is unspecified.
    const std::string kind = encoded.kind;
    log_if_failed(dispatch_encoded_action(host, doc, std::move(encoded), typed, std::move(context)),
                  kind);
}

}  // namespace chat
