// The catalogue an application offers: resources, their actions, and the handlers that turn an
// action's arguments into a payload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welm_actions/action.h"

namespace welm_actions {

// The operation type byte of an action declaration or an operation request. Other values may arrive
// from outside and are passed on as they are.
struct OperationType {
    static constexpr std::uint8_t Change = 0;  // a change made through a typed action
    static constexpr std::uint8_t Effect = 1;  // an operation with an effect outside the document
    static constexpr std::uint8_t View = 2;    // navigation
};

// The arguments an action is run with, by parameter name.
class ActionArgs {
  public:
    // Sets (or replaces) the text argument `name`.
    ActionArgs& set_text(std::string name, std::string value);
    // The text argument `name`, or none.
    std::optional<std::string> text(std::string_view name) const;

  private:
    std::map<std::string, std::string, std::less<>> texts_;
};

// Builds the payload of an action from its arguments. Shared: copies of an action share one
// handler. Handlers hold only immutable data and may run on any thread.
using Handler = std::shared_ptr<const std::function<EncodedAction(const ActionArgs&)>>;

template <class F>
Handler make_handler(F&& f) {
    return std::make_shared<const std::function<EncodedAction(const ActionArgs&)>>(
        std::forward<F>(f));
}

// Text: any text. Choice: one of the parameter's `choices`, as written there.
enum class ParamType : std::uint8_t { Text, Choice };

struct ActionParam {
    std::string name;
    ParamType type = ParamType::Text;
    std::string label;
    std::string placeholder;                   // shown while empty, never used as a value
    std::optional<std::string> default_value;  // used when the user gives nothing
    bool required = false;
    std::vector<std::string> choices;          // the allowed values of a Choice

    bool operator==(const ActionParam&) const = default;
};

struct ActionSpec {
    std::string id;
    std::string label;
    std::vector<ActionParam> params;
    std::uint8_t operation_type = OperationType::Change;
    std::optional<std::string> operation_kind;  // the payload kind of an operation request
    bool is_destructive = false;
    bool mutates_document = false;
    bool read_only = false;  // from the operation type: true for View
    Handler handler;

    ActionSpec() = default;
    // An action with no parameters, not destructive, its descriptive fields set from the type.
    ActionSpec(std::string id, std::string label, std::uint8_t operation_type, Handler handler);

    // This action marked destructive.
    ActionSpec destructive() const&;
    ActionSpec destructive() &&;

    // Runs the handler; an empty payload of kind "" when the action has none.
    EncodedAction run(const ActionArgs& args) const;
};

struct Resource {
    std::string address;
    std::string kind;
    std::string label;
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;
    std::optional<std::string> icon;
    // The record behind the resource as the application reads it, one JSON object (a message's
    // whole text, author and time, a page's cursors), for callers that need more than the label.
    std::optional<std::string> details;

    Resource() = default;
    Resource(std::string address, std::string kind, std::string label);

    // This resource with `spec` (or `child`) appended after the others.
    Resource with_action(ActionSpec spec) &&;
    Resource with_action(ActionSpec spec) const&;
    Resource with_child(Resource child) &&;
    Resource with_child(Resource child) const&;

    // The first action with this id, or null.
    const ActionSpec* find_action(std::string_view id) const;
};

namespace resource {

// `encoded` with its kind set to `kind`: unchanged when it already has that kind.
EncodedAction enforce_operation_type(EncodedAction encoded, std::string_view kind);

}  // namespace resource
}  // namespace welm_actions
