#include "welm_ui/action_host/action_host.h"

namespace welm_ui::bound_dispatch {
namespace {

// The slot belongs to the thread that lends the document (the UI thread).
std::shared_ptr<Binding>& slot() {
    thread_local std::shared_ptr<Binding> bound_binding;
    return bound_binding;
}

}  // namespace

std::optional<welm_actions::Heads> Recorder::before(automerge_doc::Document& doc) {
    return doc.heads();
}

void Recorder::report(automerge_doc::Document&, const welm_actions::Heads& before_heads,
                      const welm_actions::Heads& after_heads) {
    reports_.push_back(Report{before_heads, after_heads});
}

std::shared_ptr<Binding> bind(std::shared_ptr<Binding> binding) {
    return std::exchange(slot(), std::move(binding));
}

std::shared_ptr<Binding> bound() {
    return slot();
}

std::optional<welm_actions::Heads> typed_action_before(automerge_doc::Document& doc) {
    // Hold a reference: the binding may unbind itself while it answers.
    const std::shared_ptr<Binding> binding = slot();
    if (!binding) return std::nullopt;
    return binding->before(doc);
}

void report_typed_action(automerge_doc::Document& doc, const welm_actions::Heads& before,
                         const welm_actions::Heads& after) {
    const std::shared_ptr<Binding> binding = slot();
    if (binding) binding->report(doc, before, after);
}

}  // namespace welm_ui::bound_dispatch
