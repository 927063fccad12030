/*
 * Builds the catalogue's values. ActionArgs stores text arguments by name. The ActionSpec
 * constructor derives read_only from the operation type. destructive, with_action and with_child
 * each come in an lvalue form and an rvalue form. The lvalue form copies the object and then
 * delegates or edits the copy. The rvalue form edits the object and moves it out, so a chain of
 * calls on a temporary copies nothing. run calls the shared handler, and enforce_operation_type
 * rewrites an encoded payload's kind.
 */
#include "welm_actions/resource.h"

#include <utility>

namespace welm_actions {

// A repeated name replaces the old value, so set_text("a","1").set_text("a","2") leaves "2".
ActionArgs& ActionArgs::set_text(std::string name, std::string value) {
    texts_.insert_or_assign(std::move(name), std::move(value));
    return *this;
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
    auto it = texts_.find(name);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

// read_only is set only here and is true only for View (2). Change, Effect and any other byte give
// false. Changing operation_type later does not update read_only.
ActionSpec::ActionSpec(std::string id_, std::string label_, std::uint8_t operation_type_,
                       Handler handler_)
    : id(std::move(id_)),
      label(std::move(label_)),
      operation_type(operation_type_),
      read_only(operation_type_ == OperationType::View),
      handler(std::move(handler_)) {}

ActionSpec ActionSpec::destructive() const& {
    ActionSpec copy = *this;
    copy.is_destructive = true;
    return copy;
}

ActionSpec ActionSpec::destructive() && {
    is_destructive = true;
    return std::move(*this);
}

EncodedAction ActionSpec::run(const ActionArgs& args) const {
    // Both a null handler pointer and a pointer to an empty std::function give a default
    // EncodedAction.
    if (!handler || !*handler) return {};
    return (*handler)(args);
}

Resource::Resource(std::string address_, std::string kind_, std::string label_)
    : address(std::move(address_)), kind(std::move(kind_)), label(std::move(label_)) {}

Resource Resource::with_action(ActionSpec spec) && {
    actions.push_back(std::move(spec));
    return std::move(*this);
}

// The copy is appended to through the rvalue overload, so the appending logic lives in one place.
Resource Resource::with_action(ActionSpec spec) const& {
    Resource copy = *this;
    return std::move(copy).with_action(std::move(spec));
}

Resource Resource::with_child(Resource child) && {
    children.push_back(std::move(child));
    return std::move(*this);
}

Resource Resource::with_child(Resource child) const& {
    Resource copy = *this;
    return std::move(copy).with_child(std::move(child));
}

// Linear scan, so when ids repeat the earliest action wins.
const ActionSpec* Resource::find_action(std::string_view action_id) const {
    for (const auto& spec : actions) {
        if (spec.id == action_id) return &spec;
    }
    return nullptr;
}

namespace resource {

EncodedAction enforce_operation_type(EncodedAction encoded, std::string_view kind) {
    if (encoded.kind != kind) encoded.kind.assign(kind);
    return encoded;
}

}  // namespace resource
}  // namespace welm_actions
