// The UI framework's side of typed dispatch: the per-application action host and the "bound
// dispatch" slot through which the framework asks for the heads an action ran against.
//
// The dispatch itself is the application's; it uses these pieces in this order: ask
// bound_dispatch::typed_action_before, run the executor, call bound_dispatch::report_typed_action
// when heads were given, then note the start heads and the last action on its host.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_actions/action.h"
#include "welm_actions/context.h"

namespace welm_ui {

// One per application object, created with every field empty. Used on the UI thread only.
struct ActionHost {
    // The document heads from before the first action dispatched since the framework last took
    // them (take_action_reports): the framework's "changed since" mark for saving.
    std::optional<welm_actions::Heads> start_heads;
    // The last action dispatched, kept for diagnostics.
    std::optional<welm_actions::EncodedAction> last_action;
    // A context merged into every dispatch; the framework may set it, applications only read it.
    std::optional<welm_actions::ActionContext> host_context;

    // Moves the start heads out, leaving none; a second call answers none.
    std::optional<welm_actions::Heads> take_action_reports() {
        return std::exchange(start_heads, std::nullopt);
    }
};

// What an action that a caller outside the window sent came to, as the application reports
// it (widget::Widget::dispatch_outside_action).
struct OutsideDispatch {
    // Set by the caller before the dispatch: false when the caller did not confirm, and an action
    // the application marks destructive is then refused before it runs.
    bool destructive_confirmed = true;
    std::optional<welm_actions::ActionError> error;  // none: dispatched
    bool destructive = false;                        // the application marks the action destructive
    std::optional<welm_actions::ActionContext> context;  // the context it was dispatched with
};

namespace bound_dispatch {

// What the framework binds while it wants the actions of a callback reported.
class Binding {
  public:
    virtual ~Binding() = default;
    // The heads the next dispatch should be reported against, or none.
    virtual std::optional<welm_actions::Heads> before(automerge_doc::Document& doc) = 0;
    virtual void report(automerge_doc::Document& doc, const welm_actions::Heads& before,
                        const welm_actions::Heads& after) = 0;
};

// The binding the framework uses when it runs an action for an outside caller: the current
// heads before, and every (before, after) pair recorded in order.
class Recorder final : public Binding {
  public:
    struct Report {
        welm_actions::Heads before;
        welm_actions::Heads after;
        bool operator==(const Report&) const = default;
    };

    std::optional<welm_actions::Heads> before(automerge_doc::Document& doc) override;
    void report(automerge_doc::Document& doc, const welm_actions::Heads& before,
                const welm_actions::Heads& after) override;

    const std::vector<Report>& reports() const { return reports_; }
    std::vector<Report> take_reports() { return std::exchange(reports_, {}); }

  private:
    std::vector<Report> reports_;
};

// Binds `binding` on this thread (null unbinds) and returns what was bound before.
std::shared_ptr<Binding> bind(std::shared_ptr<Binding> binding);
std::shared_ptr<Binding> bound();

// Binds for its own lifetime, then restores what was bound before.
class ScopedBinding {
  public:
    explicit ScopedBinding(std::shared_ptr<Binding> binding)
        : previous_(bind(std::move(binding))) {}
    ~ScopedBinding() { bind(std::move(previous_)); }
    ScopedBinding(const ScopedBinding&) = delete;
    ScopedBinding& operator=(const ScopedBinding&) = delete;

  private:
    std::shared_ptr<Binding> previous_;
};

// None when nothing is bound; otherwise what the binding answers.
std::optional<welm_actions::Heads> typed_action_before(automerge_doc::Document& doc);
// Passes the pair to the binding; nothing when nothing is bound.
void report_typed_action(automerge_doc::Document& doc, const welm_actions::Heads& before,
                         const welm_actions::Heads& after);

}  // namespace bound_dispatch
}  // namespace welm_ui
