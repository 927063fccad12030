// Runs typed actions on the document: apply, commit as one change, hand the change to the
// transport, answer a receipt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_actions/action.h"
#include "welm_actions/context.h"
#include "welm_actions/registry.h"

namespace welm_actions {

// A change an action produced, as handed to a transport.
struct CommittedChange {
    automerge_doc::ChangeHash hash{};
    bool operator==(const CommittedChange&) const = default;
};

// Hears every change a dispatch commits, on the thread that dispatched: the framework's
// replication, which then sends what changed to the copies it replicates with. One listener for
// the process; an empty function removes it.
void set_replication_listener(std::function<void(const CommittedChange&)> listener);

// The transport of a dispatch that stays on this machine: it collects the changes it is asked
// to replicate (and tells the replication listener of each), and drops them with itself.
class LocalTransport {
  public:
    void replicate(const CommittedChange& change);
    bool is_local() const { return true; }
    const std::vector<CommittedChange>& collected() const { return collected_; }

  private:
    std::vector<CommittedChange> collected_;
};

struct Receipt {
    std::string kind;                 // the payload kind of the action
    std::vector<std::uint8_t> actor;  // the actor bytes the dispatch was made with
    Heads before;                     // the document heads before the action
    Heads after;                      // ... and after its change was committed
    bool changed = false;             // before != after
    std::optional<ActionContext> context;
};

namespace executor {

// 1. Refuses an action that needs a network transport when `transport` is local.
// 2. Notes the heads (committing anything written earlier as its own change).
// 3. Applies the action; its error is returned as is.
// 4. Commits what the action wrote as one change whose message is the payload kind; a change is
//    handed to `transport.replicate`.
Result<Receipt> dispatch_by(automerge_doc::Document& doc, const TypedAction& action,
                            EncodedAction encoded, LocalTransport& transport,
                            std::vector<std::uint8_t> actor);
// The same, with the action's context kept in the receipt.
Result<Receipt> dispatch_by_with_context(automerge_doc::Document& doc, const TypedAction& action,
                                         EncodedAction encoded, LocalTransport& transport,
                                         std::vector<std::uint8_t> actor, ActionContext context);

// The framework's own road for a payload it was handed (a resource action's result, a request
// from outside): decode with the registry (UnknownType when the kind has no decoder), then
// dispatch_by with a fresh local transport and the document's actor. The caller logs an error
// (log::action_dispatch_failed).
Result<Receipt> dispatch_encoded(const ActionRegistry& registry, automerge_doc::Document& doc,
                                 const EncodedAction& encoded);

}  // namespace executor
}  // namespace welm_actions
