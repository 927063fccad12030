/*
 * Dispatches typed actions. run checks the transport, applies the action, commits its writes as
 * one change, hands the change hash to the transport, and builds a Receipt from the heads before
 * and after. dispatch_by and dispatch_by_with_context differ only in the context kept, and
 * dispatch_encoded decodes the payload first. LocalTransport collects changes and forwards each to
 * a single process-wide listener held in a function-local static.
 */
#include "welm_actions/executor.h"

#include <utility>

namespace welm_actions {

namespace {

std::function<void(const CommittedChange&)>& replication_listener() {
    static std::function<void(const CommittedChange&)> listener;
    return listener;
}

}  // namespace

void set_replication_listener(std::function<void(const CommittedChange&)> listener) {
    // Replaces any earlier listener; an empty function leaves replicate with no one to tell.
    replication_listener() = std::move(listener);
}

void LocalTransport::replicate(const CommittedChange& change) {
    collected_.push_back(change);
    // The change is collected first, and an empty listener is skipped.
    if (const auto& listener = replication_listener()) listener(change);
}

}  // namespace welm_actions

namespace welm_actions::executor {
namespace {

Result<Receipt> run(automerge_doc::Document& doc, const TypedAction& action, EncodedAction encoded,
                    LocalTransport& transport, std::vector<std::uint8_t> actor,
                    std::optional<ActionContext> context) {
    // The refusal comes before apply, so nothing has been written to the document.
    if (action.needs_network() && transport.is_local()) {
        return welm::unexpected(ActionError::refused("action needs a network transport"));
    }
    Heads before = doc.heads();
    // apply's error is passed back unchanged, and nothing is committed here in that case.
    if (auto applied = action.apply(doc); !applied) {
        return welm::unexpected(std::move(applied).error());
    }
    // Only a commit that yields a hash reaches the transport; the change's message is the payload
    // kind.
    if (const auto hash = doc.commit(encoded.kind)) transport.replicate(CommittedChange{*hash});
    Heads after = doc.heads();

    Receipt receipt;
    receipt.kind = std::move(encoded.kind);
    receipt.actor = std::move(actor);
    // `changed` is computed before the heads are moved into the receipt, since moved-from vectors
    // could no longer be compared.
    receipt.changed = before != after;
    receipt.before = std::move(before);
    receipt.after = std::move(after);
    receipt.context = std::move(context);
    return receipt;
}

}  // namespace

Result<Receipt> dispatch_by(automerge_doc::Document& doc, const TypedAction& action,
                            EncodedAction encoded, LocalTransport& transport,
                            std::vector<std::uint8_t> actor) {
    return run(doc, action, std::move(encoded), transport, std::move(actor), std::nullopt);
}

Result<Receipt> dispatch_by_with_context(automerge_doc::Document& doc, const TypedAction& action,
                                         EncodedAction encoded, LocalTransport& transport,
                                         std::vector<std::uint8_t> actor, ActionContext context) {
    return run(doc, action, std::move(encoded), transport, std::move(actor), std::move(context));
}

Result<Receipt> dispatch_encoded(const ActionRegistry& registry, automerge_doc::Document& doc,
                                 const EncodedAction& encoded) {
    // A kind with no decoder fails here with the registry's error, before the document is touched.
    auto decoded = registry.decode(encoded.kind, encoded.payload);
    if (!decoded) return welm::unexpected(std::move(decoded).error());
    const auto actor = doc.actor();
    LocalTransport transport;
    // `encoded` is copied into dispatch_by's by-value parameter. The fresh transport is destroyed
    // on return, along with its collected changes, after the listener has heard each one.
    return dispatch_by(doc, **decoded, encoded, transport,
                       std::vector<std::uint8_t>(actor.begin(), actor.end()));
}

}  // namespace welm_actions::executor
