#include "app/accessibility.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/chat_app.h"
#include "app/commands.h"
#include "app/doc_warnings.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "doc/messages.h"
#include "model/text.h"
#include "welm_ui/context.h"
#include "welm_ui/text_input.h"

namespace chat {

namespace {

namespace a11y = welm_ui::a11y;
using T = UiTargets;

constexpr std::string_view kMenuItemPrefix = "context-menu:item:";

bool is_text_input(const UiTarget& target) {
    return std::holds_alternative<T::FocusRename>(target.value) ||
           std::holds_alternative<T::FocusEdit>(target.value) ||
           std::holds_alternative<T::FocusMain>(target.value) ||
           std::holds_alternative<T::FocusThread>(target.value);
}

const welm_ui::TextInput* input_of(const ChatState& app, const UiTarget& target) {
    if (std::holds_alternative<T::FocusRename>(target.value)) return &app.rename_input;
    if (std::holds_alternative<T::FocusEdit>(target.value)) return &app.edit_input;
    if (std::holds_alternative<T::FocusMain>(target.value)) return &app.composer;
    if (std::holds_alternative<T::FocusThread>(target.value)) return &app.thread_composer;
    return nullptr;
}

// The open menu performs the request itself; a chosen item runs its command.
bool perform_context_menu_action(ChatState& app, std::string_view id, const a11y::SemanticRequest& request,
                                 automerge_doc::Document& doc) {
    if (!app.context_menu) return false;
    OpenContextMenu open = std::move(*app.context_menu);
    app.context_menu.reset();
    const bool performed = open.menu.perform_semantic_action(id, request, doc);
    std::optional<Command> code;
    if (const std::optional<std::size_t> index = open.menu.chosen_item();
        index && *index < open.items.size()) {
        code = open.items[*index];
    }
    const MenuSubject subject = open.subject;
    if (open.menu.is_open()) app.context_menu = std::move(open);
    if (!code) return performed;
    if (app.permissions.check(welm_ui::AccessRequest::Write)) run_context_menu_command(app, subject, *code, doc);
    return true;
}

// Hands a text edit request to the input the target names; stores drafts for the composers.
bool perform_text_edit(ChatState& app, const UiTarget& target, const a11y::SemanticRequest& request,
                       automerge_doc::Document& doc) {
    if (std::holds_alternative<T::FocusRename>(target.value)) {
        if (!app.rename_target) return false;
        const bool performed = app.rename_input.perform_action(request);
        if (performed) sync_input_focus(app);
        return performed;
    }
    if (std::holds_alternative<T::FocusEdit>(target.value)) {
        if (!app.editing_message) return false;
        const bool performed = app.edit_input.perform_action(request);
        if (performed) sync_input_focus(app);
        return performed;
    }
    if (std::holds_alternative<T::FocusMain>(target.value)) {
        app.thread_composer_focused = false;
        const bool performed = app.composer.perform_action(request);
        if (performed) {
            if (!app.selected_channel.empty()) app.drafts.set(draft_key(app, app.selected_channel), app.composer.text());
            refresh_view_model(app, doc);
            sync_input_focus(app);
        }
        return performed;
    }
    const std::optional<std::string> key = thread_draft_key(app);
    if (!key) return false;
    app.thread_composer_focused = true;
    const bool performed = app.thread_composer.perform_action(request);
    if (performed) {
        app.drafts.set(draft_key(app, *key), app.thread_composer.text());
        refresh_view_model(app, doc);
        sync_input_focus(app);
    }
    return performed;
}

}  // namespace

a11y::AccessNode composer_access_node(const ChatState& app, const AccessibleTarget& target, std::size_t index) {
    a11y::AccessNode node;
    node.role = target.role;
    node.label = target.label;
    node.bounds = target.rect;
    node.synthetic = welm_ui::widget::SyntheticId{1, index};
    node.semantic_id = ui_target_action_id(target.target);
    node.key = a11y::node_key({node.semantic_id});
    node.focused = app.focus_index == index;
    if (target.role == a11y::role::navigation_entry || target.role == a11y::role::list_item) {
        node.selected = target.active;
    } else if (target.role == a11y::role::toggle_button) {
        node.toggled = target.active;
    }
    if (const welm_ui::TextInput* input = input_of(app, target.target)) {
        node.value = input->text();
        node.text_selection = input->selection_range_public().value_or(std::pair{input->cursor(), input->cursor()});
    }
    return node;
}

a11y::AccessNode message_author_label(const ChatState& app, const Message& message) {
    a11y::AccessNode node;
    node.role = a11y::role::list_item;
    const Person* author = lookup_person(app, message.author);
    node.label = (author ? author->name : std::string("Unknown person")) + ": " + message.text;
    node.key = a11y::node_key({message.id, "message"});
    return node;
}

const AccessibleTarget* find_target_by_command_id(const std::vector<AccessibleTarget>& targets,
                                                  std::string_view id) {
    for (const AccessibleTarget& target : targets) {
        if (ui_target_action_id(target.target) == id) return &target;
    }
    return nullptr;
}

a11y::AccessNode accessibility_tree(const ChatState& app) {
    std::vector<a11y::AccessNode> children;
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    for (std::size_t i = 0; i < targets.size(); ++i) children.push_back(composer_access_node(app, targets[i], i));

    if (const Channel* channel = lookup_channel(app, app.selected_channel)) {
        a11y::AccessNode heading;
        heading.role = a11y::role::heading;
        heading.level = 1;
        heading.label = std::string(channel->kind == ChannelKind::Voice ? "🔊" : "#") + " " + channel->name;
        if (!trim_white_space(channel->topic).empty()) heading.description = channel->topic;
        heading.bounds = conversation_header_rect(app);
        heading.key = a11y::node_key({"conversation-heading", channel->id});
        children.push_back(std::move(heading));
    }

    a11y::AccessNode list;
    list.role = a11y::role::list;
    list.label = "Messages";
    list.key = a11y::node_key({"message-list"});
    std::vector<a11y::AccessNode> messages;
    for (const Message& message : app.messages) {
        if (!message.parent) messages.push_back(message_author_label(app, message));
    }
    children.push_back(a11y::AccessNode::with_children(std::move(list), std::move(messages)));

    if (app.context_menu) {
        if (std::optional<a11y::AccessNode> menu = app.context_menu->menu.access_node()) {
            children.push_back(std::move(*menu));
        }
    }

    a11y::AccessNode root;
    root.role = a11y::role::window;
    root.label = "Chat";
    root.description =
        app.inbox_mode ? "Inbox: conversations across Welm workspaces" : "Channels in the current Welm workspace";
    return a11y::AccessNode::with_children(std::move(root), std::move(children));
}

bool ChatApp::accessibility(const welm_ui::State& state, a11y::AccessNode& root) {
    (void)state;
    root = accessibility_tree(*this);
    return true;
}

std::optional<welm_ui::Rect> ChatApp::synthetic_accessibility_rect(welm_ui::widget::SyntheticId id) const {
    if (id.kind != 1) return std::nullopt;
    const std::vector<AccessibleTarget> targets = collect_hit_targets(*this);
    if (id.index >= targets.size()) return std::nullopt;
    return targets[id.index].rect;
}

bool ChatApp::focus_synthetic_accessibility(welm_ui::widget::SyntheticId id) {
    if (id.kind != 1 || id.index >= collect_hit_targets(*this).size()) return false;
    focus_index = static_cast<std::size_t>(id.index);
    return true;
}

bool ChatApp::perform_semantic_action(std::string_view action_id, const a11y::SemanticRequest& request,
                                      automerge_doc::Document& doc) {
    if (action_id.starts_with(kMenuItemPrefix)) return perform_context_menu_action(*this, action_id, request, doc);
    const std::vector<AccessibleTarget> targets = collect_hit_targets(*this);
    const AccessibleTarget* found = find_target_by_command_id(targets, action_id);
    if (!found) return false;
    const UiTarget target = found->target;
    if (is_text_input(target)) {
        if (request.tag == a11y::semantic_tag::set_text || request.tag == a11y::semantic_tag::clear) {
            return perform_text_edit(*this, target, request, doc);
        }
        if (request.tag != a11y::semantic_tag::click && request.tag != a11y::semantic_tag::focus) return false;
    } else if (request.tag != a11y::semantic_tag::click && request.tag != a11y::semantic_tag::press) {
        return false;
    }
    run_ui_command(*this, target, doc);
    return true;
}

}  // namespace chat
