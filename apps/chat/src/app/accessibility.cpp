/*
 * Builds the accessibility tree for the chat window and carries out the semantic requests that
 * come back from it. Most functions start from collect_hit_targets, the regions drawn this frame.
 * A target's index in that list is its synthetic id, and ui_target_action_id gives the action id
 * that requests use to find it again. Keyboard focus lives in app.popups as focus_index (a
 * target), focused_message (a message id) or neither, in which case the caret input chosen by the
 * selection holds it. focused_target and focus_ring_rect read this state, and focus_target,
 * focus_message and focus_caret_input write it.
 */
#include "app/accessibility.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "app/chat_app.h"
#include "app/commands.h"
#include "app/doc_warnings.h"
#include "app/input.h"
#include "app/message_list.h"
#include "app/popups.h"
#include "app/rail_sidebar.h"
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

// Ids of the open context menu's items. The text after this prefix is the item's decimal index,
// which perform_context_menu_action parses.
constexpr std::string_view kMenuItemPrefix = "context-menu:item:";
// A message's node ("message:{id}") and its actions ("message-action:{code}:{id}").
constexpr std::string_view kMessagePrefix = "message:";
constexpr std::string_view kMessageActionPrefix = "message-action:";

// The four targets whose requests go to a welm_ui::TextInput. input_of must return an input for
// exactly these four targets.
bool is_text_input(const UiTarget& target) {
    return std::holds_alternative<T::FocusRename>(target.value) ||
           std::holds_alternative<T::FocusEdit>(target.value) ||
           std::holds_alternative<T::FocusMain>(target.value) ||
           std::holds_alternative<T::FocusThread>(target.value);
}

// Returns null for every target that is not a text input. target_node relies on this to decide
// whether to fill in the value and the text selection.
const welm_ui::TextInput* input_of(const ChatState& app, const UiTarget& target) {
    if (std::holds_alternative<T::FocusRename>(target.value)) return &app.inputs.rename_input;
    if (std::holds_alternative<T::FocusEdit>(target.value)) return &app.inputs.edit_input;
    if (std::holds_alternative<T::FocusMain>(target.value)) return &app.inputs.composer;
    if (std::holds_alternative<T::FocusThread>(target.value)) return &app.inputs.thread_composer;
    return nullptr;
}

// The open menu performs the request itself; a chosen item runs its command. Taking the focus
// highlights an item without choosing it.
bool perform_context_menu_action(ChatState& app, std::string_view id, const a11y::SemanticRequest& request,
                                 automerge_doc::Document& doc) {
    // With no open menu there is nothing to act on, so the request fails.
    if (!app.popups.context_menu) return false;
    if (request.tag == a11y::semantic_tag::focus) {
        // The index is the whole decimal tail of the id. "context-menu:item:2x" fails instead of
        // highlighting item 2.
        const std::string_view digits = id.substr(kMenuItemPrefix.size());
        std::size_t index = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (error != std::errc{} || end != digits.data() + digits.size()) return false;
        return highlight_menu_item(app, index, doc);
    }
    // The menu is moved out and its slot cleared before the widget acts, so a command run from it
    // sees no open menu. The menu is put back only if the widget is still open afterwards.
    OpenContextMenu open = std::move(*app.popups.context_menu);
    app.popups.context_menu.reset();
    const bool performed = open.menu.perform_semantic_action(id, request, doc);
    std::optional<Command> code;
    // A chosen index past the end of the items is ignored, and the widget's own result is
    // returned.
    if (const std::optional<std::size_t> index = open.menu.chosen_item();
        index && *index < open.items.size()) {
        code = open.items[*index];
    }
    const MenuSubject subject = open.subject;
    if (open.menu.is_open()) app.popups.context_menu = std::move(open);
    if (!code) return performed;
    // A chosen item counts as handled even when the identity lacks write permission and the
    // command does not run.
    if (app.identity.permissions.check(welm_ui::AccessRequest::Write)) run_menu_choice(app, subject, *code, doc);
    return true;
}

// Hands a text edit request to the input the target names; stores drafts for the composers.
bool perform_text_edit(ChatState& app, const UiTarget& target, const a11y::SemanticRequest& request,
                       automerge_doc::Document& doc) {
    // The rename and edit inputs take requests only while a rename or an edit is in progress.
    // Otherwise the request fails and the input is left as it was.
    if (std::holds_alternative<T::FocusRename>(target.value)) {
        if (!app.selection.rename_target) return false;
        const bool performed = app.inputs.rename_input.perform_action(request);
        if (performed) sync_input_focus(app);
        return performed;
    }
    if (std::holds_alternative<T::FocusEdit>(target.value)) {
        if (!app.selection.editing_message) return false;
        const bool performed = app.inputs.edit_input.perform_action(request);
        if (performed) sync_input_focus(app);
        return performed;
    }
    // Clearing thread_composer_focused first makes the caret follow to the main composer. Changed
    // text is saved as the selected channel's draft, which is skipped when no channel is selected.
    // The view model is refreshed before focus is synced.
    if (std::holds_alternative<T::FocusMain>(target.value)) {
        app.selection.thread_composer_focused = false;
        const bool performed = app.inputs.composer.perform_action(request);
        if (performed) {
            if (!app.selection.selected_channel.empty()) app.inputs.drafts.set(draft_key(app.identity, app.selection.selected_channel), app.inputs.composer.text());
            refresh_view_model(app, doc);
            sync_input_focus(app);
        }
        return performed;
    }
    // Any other text target is the thread composer. If the selection yields no thread draft key,
    // the request fails without touching the input.
    const std::optional<std::string> key = thread_draft_key(app.selection);
    if (!key) return false;
    app.selection.thread_composer_focused = true;
    const bool performed = app.inputs.thread_composer.perform_action(request);
    if (performed) {
        app.inputs.drafts.set(draft_key(app.identity, *key), app.inputs.thread_composer.text());
        refresh_view_model(app, doc);
        sync_input_focus(app);
    }
    return performed;
}

// A message's node: "{author}: {text}", and its time, whether it was edited or pinned and its
// replies as the description.
a11y::AccessNode message_node(const ChatState& app, const Message& message, std::size_t replies) {
    a11y::AccessNode node;
    node.role = a11y::role::list_item;
    // Empty text with an attachment reads "attachment". Empty text without one leaves the label as
    // "{author}: ".
    const std::string text = message.text.empty() && message.attachment ? std::string("attachment") : message.text;
    node.label = person_display_name(app, message.author) + ": " + text;
    std::string description = clock_label(message.ts);
    if (message.edited) description += ", edited";
    if (message.pinned) description += ", pinned";
    // For example, an edited message with three replies gets the description "{time}, edited, 3
    // replies", and a single reply reads "1 reply".
    if (replies > 0) description += ", " + std::to_string(replies) + (replies == 1 ? " reply" : " replies");
    node.description = std::move(description);
    // Thread items replace this key with "thread-root" or "thread-reply", so a message shown in
    // both places has two distinct keys.
    node.key = a11y::node_key({message.id, "message"});
    return node;
}

// The keyboard's share of a command chosen for a message: a reply goes to the thread's composer,
// and a deleted message leaves the ring to the one that took its place.
void settle_focus_after(ChatState& app, const MenuSubject& subject, Command code,
                        const std::vector<std::string>& before) {
    // Only commands chosen for a message move keyboard focus.
    if (subject.kind != MenuSubject::Kind::Message) return;
    if (code == Command::ReplyInThread) {
        // Clearing both focus holders leaves focus to the caret input.
        app.popups.focused_message.reset();
        app.popups.focus_index.reset();
        return;
    }
    // Nothing changes while no message is focused or the focused message still exists.
    if (!app.popups.focused_message || lookup_message(app, *app.popups.focused_message) != nullptr) return;
    const auto was = std::find(before.begin(), before.end(), *app.popups.focused_message);
    const std::vector<const Message*> now = list_messages(app);
    // If the removed message was not in the earlier list, or no top-level messages remain, focus
    // goes back to the caret input.
    if (was == before.end() || now.empty()) {
        focus_caret_input(app);
        return;
    }
    // Focus moves to the message now at the old position, clamped to the last one. With before =
    // [a, b, c], deleting c (index 2) leaves [a, b] and focuses b. Deleting b focuses c, which has
    // moved to index 1.
    const auto at = static_cast<std::size_t>(was - before.begin());
    app.popups.focused_message = now[std::min(at, now.size() - 1)]->id;
}

// Copies the ids instead of the pointers, so the snapshot does not depend on app.view staying
// unchanged while a command runs.
std::vector<std::string> list_ids(const ChatState& app) {
    std::vector<std::string> ids;
    for (const Message* message : list_messages(app)) ids.push_back(message->id);
    return ids;
}

// The synthetic id is kind 1 plus the target's index. synthetic_accessibility_rect and
// focus_synthetic_accessibility decode the same pair, so index must be the target's position in
// the collect_hit_targets list.
a11y::AccessNode target_node(const ChatState& app, const AccessibleTarget& target, std::size_t index, bool focused) {
    a11y::AccessNode node;
    node.role = target.role;
    node.label = target.label;
    node.bounds = target.rect;
    node.synthetic = welm_ui::widget::SyntheticId{1, index};
    node.semantic_id = ui_target_action_id(target.target);
    node.key = a11y::node_key({node.semantic_id});
    node.focused = focused;
    // target.active becomes expanded, selected or toggled, depending on the role.
    if (std::holds_alternative<T::CategoryToggle>(target.target.value)) {
        // A neutral name; whether the category is open is its expanded state.
        node.role = a11y::role::button;
        node.expanded = target.active;
    } else if (target.role == a11y::role::navigation_entry || target.role == a11y::role::list_item) {
        node.selected = target.active;
    } else if (target.role == a11y::role::toggle_button) {
        node.toggled = target.active;
    }
    if (const welm_ui::TextInput* input = input_of(app, target.target)) {
        node.value = input->text();
        // With no selection the range collapses to the cursor: a cursor at 5 gives (5, 5).
        node.text_selection = input->selection_range_public().value_or(std::pair{input->cursor(), input->cursor()});
    }
    return node;
}

// A channel falls under "Channels" when it has no category, its category is not found, or the
// category's name is blank. accessibility_tree groups channels by this label, so two categories
// with the same name share one list.
std::string category_label(const ChatState& app, const Channel& channel) {
    if (channel.category.empty()) return "Channels";
    const Category* category = lookup_category(app.view, channel.category);
    return category != nullptr && !is_blank(category->name) ? category->name : std::string("Channels");
}

// The message a target belongs to (a reaction, the add-reaction button, the thread summary, the
// edit-history mark); none for the others.
const std::string* owning_message(const UiTarget& target) {
    if (const auto* t = std::get_if<T::Reaction>(&target.value)) return &t->msg;
    if (const auto* t = std::get_if<T::AddReaction>(&target.value)) return &t->msg;
    if (const auto* t = std::get_if<T::OpenThread>(&target.value)) return &t->msg;
    if (const auto* t = std::get_if<T::EditHistory>(&target.value)) return &t->msg;
    return nullptr;
}

// Where the list shows its messages: below the conversation's heading, above the composer.
welm_ui::Rect message_list_rect(const ChatState& app, const std::vector<AccessibleTarget>& targets) {
    // The bottom starts at the window's bottom and moves up to the top of the main composer when
    // one is drawn. It is clamped so the rectangle never has negative height.
    const welm_ui::Rect header = conversation_header_rect(app.layout);
    double bottom = app.layout.window_rect.bottom;
    for (const AccessibleTarget& target : targets) {
        if (std::holds_alternative<T::FocusMain>(target.target.value)) bottom = target.rect.top;
    }
    return welm_ui::Rect{content_left(app.layout), header.bottom, content_right(app.layout), std::max(bottom, header.bottom)};
}

// Intersects the rectangle with the bounds. Returns none when there is no rectangle or the overlap
// has zero width or height, for example a row scrolled entirely above the list.
std::optional<welm_ui::Rect> clipped(const std::optional<welm_ui::Rect>& rect, const welm_ui::Rect& within) {
    if (!rect) return std::nullopt;
    const welm_ui::Rect r{std::max(rect->left, within.left), std::max(rect->top, within.top),
                          std::min(rect->right, within.right), std::min(rect->bottom, within.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return r;
}

// Offers each command the message's menu would offer as a named action. perform_semantic_action
// parses the id back and checks it against the menu again.
std::vector<a11y::NodeAction> message_actions(const ChatState& app, const Message& message) {
    std::vector<a11y::NodeAction> actions;
    const ContextMenuChoice choice = context_menu_for_target(app, UiTarget::MessageMenu{message.id});
    for (const Command code : choice.items) {
        actions.push_back({std::string(command_spec(code).menu_label), message_action_id(message.id, code)});
    }
    return actions;
}

// Grows an optional bound. The first rectangle starts it.
std::optional<welm_ui::Rect> union_rect(const std::optional<welm_ui::Rect>& a, const welm_ui::Rect& b) {
    if (!a) return b;
    return welm_ui::Rect{std::min(a->left, b.left), std::min(a->top, b.top), std::max(a->right, b.right),
                         std::max(a->bottom, b.bottom)};
}

}  // namespace

bool is_text_input_target(const UiTarget& target) { return is_text_input(target); }

// Keeps only messages without a parent, in view order. Replies appear only in the thread panel.
std::vector<const Message*> list_messages(const ChatState& app) {
    std::vector<const Message*> out;
    for (const Message& message : app.view.messages) {
        if (!message.parent) out.push_back(&message);
    }
    return out;
}

// Returns none while a menu is open, so neither a target nor a message shows focus. An open picker
// comes first, with picker_focus clamped to the last cell: picker_focus 9 with 4 cells gives the
// fourth cell. Next comes a focused message that still exists, which means no target has focus.
// Then comes a valid focus_index that is not a text input, and finally the caret input.
std::optional<std::size_t> focused_target(const ChatState& app, const std::vector<AccessibleTarget>& targets) {
    if (app.popups.context_menu) return std::nullopt;
    if (app.popups.emoji_picker_open) {
        std::vector<std::size_t> cells;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (std::holds_alternative<T::EmojiChoice>(targets[i].target.value)) cells.push_back(i);
        }
        if (!cells.empty()) return cells[std::min(app.popups.picker_focus, cells.size() - 1)];
    }
    // While renaming or editing, any stored focus is ignored, so the input being used reports the
    // focus.
    const bool in_input = app.selection.rename_target || app.selection.editing_message;
    if (!in_input) {
        if (app.popups.focused_message && lookup_message(app, *app.popups.focused_message) != nullptr) return std::nullopt;
        if (app.popups.focus_index && *app.popups.focus_index < targets.size() &&
            !is_text_input(targets[*app.popups.focus_index].target)) {
            return app.popups.focus_index;
        }
    }
    // The caret input is chosen in this order: rename, then edit, then the thread composer (only
    // with a thread open and its flag set), then the main composer. The result is none if that
    // input is not among the targets.
    UiTarget caret = T::FocusMain{};
    if (app.selection.rename_target) {
        caret = T::FocusRename{};
    } else if (app.selection.editing_message) {
        caret = T::FocusEdit{};
    } else if (app.selection.open_thread && app.selection.thread_composer_focused) {
        caret = T::FocusThread{};
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].target == caret) return i;
    }
    return std::nullopt;
}

void focus_target(ChatState& app, const std::vector<AccessibleTarget>& targets, std::size_t index) {
    // An index past the end is ignored. For a picker cell, picker_focus counts only the emoji
    // cells before the index: targets [channel, cell, button, cell] with index 3 give picker_focus
    // 1.
    if (index >= targets.size()) return;
    const UiTarget& target = targets[index].target;
    if (app.popups.emoji_picker_open && std::holds_alternative<T::EmojiChoice>(target.value)) {
        std::size_t cell = 0;
        for (std::size_t i = 0; i < index; ++i) {
            if (std::holds_alternative<T::EmojiChoice>(targets[i].target.value)) ++cell;
        }
        app.popups.picker_focus = cell;
        return;
    }
    // Any other target ends message focus and is scrolled into view in the sidebar if it lives
    // there.
    app.popups.focused_message.reset();
    reveal_in_sidebar(app.layout, target);
    // A text input holds focus through the caret, not focus_index. The thread flag decides which
    // composer sync_input_focus focuses.
    if (is_text_input(target)) {
        app.popups.focus_index.reset();
        if (std::holds_alternative<T::FocusMain>(target.value)) app.selection.thread_composer_focused = false;
        if (std::holds_alternative<T::FocusThread>(target.value)) app.selection.thread_composer_focused = true;
        sync_input_focus(app);
        return;
    }
    // For any other target, the index is stored and focus is taken from both composers.
    app.popups.focus_index = index;
    app.inputs.composer.set_focus(false);
    app.inputs.thread_composer.set_focus(false);
}

void focus_message(ChatState& app, std::string id) {
    app.popups.focus_index.reset();
    app.popups.focused_message = std::move(id);
    app.inputs.composer.set_focus(false);
    app.inputs.thread_composer.set_focus(false);
    // A message out of view is scrolled to.
    if (!drawn_message_rect(app, *app.popups.focused_message, false)) {
        app.selection.reveal_message = app.popups.focused_message;
        app.selection.reveal_pending = true;
    }
}

// Clearing both focus holders lets the input chosen by the selection take the focus.
void focus_caret_input(ChatState& app) {
    app.popups.focus_index.reset();
    app.popups.focused_message.reset();
    sync_input_focus(app);
}

// A message can be drawn in both the list and the thread panel. The rectangle's centre decides
// which: a centre inside the panel counts as the thread. The first entry on the requested side
// wins.
std::optional<welm_ui::Rect> drawn_message_rect(const ChatState& app, std::string_view id, bool in_thread) {
    const welm_ui::Rect panel = app.selection.open_thread ? right_panel_rect(app) : welm_ui::Rect{};
    for (const auto& [message, rect] : app.popups.message_rects) {
        if (message != id) continue;
        const welm_ui::Point middle{(rect.left + rect.right) / 2.0, (rect.top + rect.bottom) / 2.0};
        if (panel.contains(middle) == in_thread) return rect;
    }
    return std::nullopt;
}

std::optional<welm_ui::Rect> focus_ring_rect(const ChatState& app) {
    if (app.popups.context_menu) return std::nullopt;
    // Nothing but a text input has the focus: no ring, and no work in the frame.
    if (!app.popups.emoji_picker_open && !app.popups.focus_index && !app.popups.focused_message) return std::nullopt;
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    // For the picker or a stored target outside rename and edit, the ring goes on that target, but
    // never on a text input.
    if (app.popups.emoji_picker_open || (!app.selection.rename_target && !app.selection.editing_message && app.popups.focus_index)) {
        const std::optional<std::size_t> index = focused_target(app, targets);
        if (index && !is_text_input(targets[*index].target)) return targets[*index].rect;
        return std::nullopt;
    }
    if (app.popups.focused_message && !app.selection.rename_target && !app.selection.editing_message) {
        // The focused row is clipped to the list area, so a partly scrolled-out row gets a ring on
        // its visible part only.
        return clipped(drawn_message_rect(app, *app.popups.focused_message, false), message_list_rect(app, targets));
    }
    return std::nullopt;
}

// The ids are captured before the command runs, so focus can move to the message that takes a
// deleted one's place.
void run_menu_choice(ChatState& app, const MenuSubject& subject, Command code, automerge_doc::Document& doc) {
    const std::vector<std::string> before = list_ids(app);
    run_context_menu_command(app, subject, code, doc);
    settle_focus_after(app, subject, code, before);
}

// Returns whether the highlight ended on index. Returns false with no menu or an index out of
// range.
bool highlight_menu_item(ChatState& app, std::size_t index, automerge_doc::Document& doc) {
    if (!app.popups.context_menu || index >= app.popups.context_menu->items.size()) return false;
    welm_ui::ContextMenu& menu = app.popups.context_menu->menu;
    // The menu moves its highlight by keys only: one step down at a time, round to the item.
    const welm_ui::Event down = welm_ui::KeyEvent{welm_ui::NamedKey::ArrowDown, false};
    // A throwaway tree with one leaf exists only to satisfy handle_event's layout context.
    welm_ui::LayoutTree tree;
    const welm_ui::NodeId leaf = tree.new_leaf(welm_ui::LayoutStyle{});
    // The loop is limited to items.size() + 1 presses, so it ends even if the highlight never
    // reaches index.
    for (std::size_t step = 0; step <= app.popups.context_menu->items.size() && menu.highlighted() != index; ++step) {
        bool handled = false;
        menu.handle_event(down, welm_ui::EventContext{}, doc, handled, 1.0, welm_ui::LayoutContext{&tree, leaf});
    }
    return menu.highlighted() == index;
}

// Opens nothing and returns false when the message's menu offers no commands. The menu is placed
// 56 by 8 pixels inside the visible row's top-left corner, or the list's corner when the row is
// out of view. The first item is highlighted.
bool open_message_menu(ChatState& app, const std::string& message_id, automerge_doc::Document& doc) {
    ContextMenuChoice choice = context_menu_for_target(app, UiTarget::MessageMenu{message_id});
    if (choice.items.empty()) return false;
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    const welm_ui::Rect list = message_list_rect(app, targets);
    const std::optional<welm_ui::Rect> row = clipped(drawn_message_rect(app, message_id, false), list);
    const welm_ui::Point at = row ? welm_ui::Point{row->left + 56.0, row->top + 8.0}
                                  : welm_ui::Point{list.left + 56.0, list.top + 8.0};
    app.popups.context_menu = open_context_menu(choice.subject, std::move(choice.items), at.x, at.y, app.layout.window_rect);
    fit_context_menu_to_text(app);
    highlight_menu_item(app, 0, doc);
    return true;
}

// For example, code 3 and id "m_1" give "message-action:3:m_1".
std::string message_action_id(std::string_view message_id, Command code) {
    return std::string(kMessageActionPrefix) + std::to_string(static_cast<unsigned>(code)) + ":" +
           std::string(message_id);
}

// Collects the targets again only to learn the focus. index must be the target's position in that
// list.
a11y::AccessNode composer_access_node(const ChatState& app, const AccessibleTarget& target, std::size_t index) {
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    return target_node(app, target, index, focused_target(app, targets) == index);
}

a11y::AccessNode message_author_label(const ChatState& app, const Message& message) {
    std::size_t replies = 0;
    // A reply's own replies are not counted and stay zero.
    if (!message.parent) {
        for (const Message& other : app.view.messages) {
            if (other.parent == message.id) ++replies;
        }
    }
    return message_node(app, message, replies);
}

// Returns the first match as a pointer into targets, valid only while that vector lives.
const AccessibleTarget* find_target_by_command_id(const std::vector<AccessibleTarget>& targets,
                                                  std::string_view id) {
    for (const AccessibleTarget& target : targets) {
        if (ui_target_action_id(target.target) == id) return &target;
    }
    return nullptr;
}

a11y::AccessNode accessibility_tree(const ChatState& app) {
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    const std::optional<std::size_t> focused = focused_target(app, targets);
    const std::vector<const Message*> messages = list_messages(app);
    const bool menu_open = app.popups.context_menu.has_value();
    const welm_ui::Rect list_rect = message_list_rect(app, targets);

    // The nodes of the targets, sorted to where they belong: a message's own under it, the
    // channels under a list per category, the picker's cells under the picker, the thread's
    // controls under the thread panel.
    std::unordered_map<std::string, std::vector<a11y::AccessNode>> of_message;
    std::vector<a11y::AccessNode> picker_cells;
    std::optional<welm_ui::Rect> picker_rect;
    std::vector<a11y::AccessNode> thread_controls;
    std::vector<a11y::AccessNode> children;
    std::unordered_map<std::string, std::size_t> category_list;  // category label -> child index
    // Ids of the listed top-level messages. A target owned by any other message, such as a thread
    // reply, is not nested under a row and falls through to the branches below.
    const std::unordered_set<std::string> in_list = [&] {
        std::unordered_set<std::string> ids;
        for (const Message* message : messages) ids.insert(message->id);
        return ids;
    }();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const AccessibleTarget& target = targets[i];
        a11y::AccessNode node = target_node(app, target, i, focused == i);
        if (const std::string* message = owning_message(target.target); message && in_list.contains(*message)) {
            of_message[*message].push_back(std::move(node));
            continue;
        }
        if (std::holds_alternative<T::EmojiChoice>(target.target.value)) {
            picker_rect = union_rect(picker_rect, target.rect);
            picker_cells.push_back(std::move(node));
            continue;
        }
        // The close button and the thread composer are set aside only while a thread is open.
        // Otherwise they stay top-level children.
        if (app.selection.open_thread && (std::holds_alternative<T::CloseThread>(target.target.value) ||
                                std::holds_alternative<T::FocusThread>(target.target.value))) {
            thread_controls.push_back(std::move(node));
            continue;
        }
        const std::string* channel_id = nullptr;
        if (const auto* c = std::get_if<T::Channel>(&target.target.value)) channel_id = &c->id;
        if (const auto* c = std::get_if<T::VoiceChannel>(&target.target.value)) channel_id = &c->id;
        const Channel* channel = channel_id != nullptr ? lookup_channel(app.view, *channel_id) : nullptr;
        if (channel != nullptr) {
            // In inbox mode every channel goes under one "Conversations" list.
            const std::string label = app.selection.inbox_mode ? std::string("Conversations") : category_label(app, *channel);
            // The first channel with a label creates its list at the current end of children.
            // Later channels join that list, and its bounds grow to cover each one.
            auto [at, added] = category_list.try_emplace(label, children.size());
            if (added) {
                a11y::AccessNode list;
                list.role = a11y::role::list;
                list.label = label;
                list.key = a11y::node_key({"channel-list", label});
                children.push_back(std::move(list));
            }
            a11y::AccessNode& list = children[at->second];
            list.bounds = union_rect(list.bounds, target.rect);
            list.children.push_back(std::move(node));
            continue;
        }
        children.push_back(std::move(node));
    }

    // The heading comes after the sidebar nodes and before the message list.
    if (const Channel* channel = lookup_channel(app.view, app.selection.selected_channel)) {
        a11y::AccessNode heading;
        heading.role = a11y::role::heading;
        heading.level = 1;
        heading.label = std::string(channel->kind == ChannelKind::Voice ? "🔊" : "#") + " " + channel->name;
        if (!trim_white_space(channel->topic).empty()) heading.description = channel->topic;
        heading.bounds = conversation_header_rect(app.layout);
        heading.key = a11y::node_key({"conversation-heading", channel->id});
        children.push_back(std::move(heading));
    }

    a11y::AccessNode list;
    list.role = a11y::role::list;
    list.label = "Messages";
    list.key = a11y::node_key({"message-list"});
    list.bounds = list_rect;
    // Keys are views into app.view.messages ids, which outlive this call's use of them.
    std::unordered_map<std::string_view, std::size_t> reply_counts;
    for (const Message& message : app.view.messages) {
        if (message.parent) ++reply_counts[*message.parent];
    }
    const auto replies_of = [&](const Message& message) {
        const auto found = reply_counts.find(message.id);
        // Replies always report zero replies.
        return message.parent || found == reply_counts.end() ? std::size_t{0} : found->second;
    };
    std::vector<a11y::AccessNode> rows;
    for (const Message* message : messages) {
        a11y::AccessNode row = message_node(app, *message, replies_of(*message));
        row.semantic_id = std::string(kMessagePrefix) + message->id;
        row.actions = message_actions(app, *message);
        row.bounds = clipped(drawn_message_rect(app, message->id, false), list_rect);
        // A row shows focus only when no menu, rename, edit or target holds it, matching
        // focus_ring_rect.
        row.focused = !menu_open && !app.selection.rename_target && !app.selection.editing_message && !focused &&
                      app.popups.focused_message == message->id;
        // The message's reaction, thread-summary and history nodes become the row's children.
        if (auto own = of_message.find(message->id); own != of_message.end()) row.children = std::move(own->second);
        rows.push_back(std::move(row));
    }
    children.push_back(a11y::AccessNode::with_children(std::move(list), std::move(rows)));

    if (app.selection.open_thread) {
        a11y::AccessNode panel;
        panel.role = a11y::role::panel;
        panel.label = "Thread";
        panel.key = a11y::node_key({"thread-panel"});
        panel.bounds = right_panel_rect(app);
        a11y::AccessNode replies;
        replies.role = a11y::role::list;
        replies.label = "Thread replies";
        replies.key = a11y::node_key({"thread-replies", *app.selection.open_thread});
        std::vector<const Message*> thread;
        // The root comes first, then its replies in view order. If the root is not found, only the
        // replies are listed.
        if (const Message* root = lookup_message(app, *app.selection.open_thread)) thread.push_back(root);
        for (const Message& message : app.view.messages) {
            if (message.parent == app.selection.open_thread) thread.push_back(&message);
        }
        std::optional<welm_ui::Rect> covered;
        std::vector<a11y::AccessNode> items;
        for (const Message* message : thread) {
            a11y::AccessNode item = message_node(app, *message, replies_of(*message));
            item.key = a11y::node_key({message->id, message->parent ? "thread-reply" : "thread-root"});
            // Bounds are clipped to the right panel. The list's bounds cover only the visible
            // items and are none when none are visible.
            item.bounds = clipped(drawn_message_rect(app, message->id, true), right_panel_rect(app));
            if (item.bounds) covered = union_rect(covered, *item.bounds);
            items.push_back(std::move(item));
        }
        replies.bounds = covered;
        std::vector<a11y::AccessNode> parts;
        std::optional<a11y::AccessNode> composer;
        // Buttons come first, then the replies list, and the non-button control (the thread
        // composer) goes last. If several are found, the last one wins.
        for (a11y::AccessNode& control : thread_controls) {
            if (control.role == a11y::role::button) parts.push_back(std::move(control));
            else composer = std::move(control);
        }
        parts.push_back(a11y::AccessNode::with_children(std::move(replies), std::move(items)));
        if (composer) parts.push_back(std::move(*composer));
        children.push_back(a11y::AccessNode::with_children(std::move(panel), std::move(parts)));
    }

    if (!picker_cells.empty()) {
        a11y::AccessNode picker;
        picker.role = a11y::role::menu;
        // With a non-empty emoji_target the picker adds a reaction; otherwise it inserts into
        // text.
        picker.label = app.selection.emoji_target && !app.selection.emoji_target->empty() ? "Choose a reaction" : "Insert an emoji";
        picker.key = a11y::node_key({"emoji-picker"});
        picker.bounds = picker_rect;
        children.push_back(a11y::AccessNode::with_children(std::move(picker), std::move(picker_cells)));
    }

    if (app.popups.context_menu) {
        if (std::optional<a11y::AccessNode> menu = app.popups.context_menu->menu.access_node()) {
            const welm_ui::ContextMenu& widget = app.popups.context_menu->menu;
            menu->bounds = widget.rect();
            for (std::size_t i = 0; i < menu->children.size(); ++i) {
                menu->children[i].bounds = widget.item_rect(i);
                menu->children[i].focused = widget.highlighted() == i;
            }
            // The menu node itself holds focus only while no item is highlighted.
            menu->focused = !widget.highlighted();
            children.push_back(std::move(*menu));
        }
    }

    a11y::AccessNode root;
    root.role = a11y::role::window;
    root.label = "Chat";
    root.description =
        app.selection.inbox_mode ? "Inbox: conversations across Welm workspaces" : "Channels in the current Welm workspace";
    return a11y::AccessNode::with_children(std::move(root), std::move(children));
}

bool ChatApp::accessibility(const welm_ui::State& state, a11y::AccessNode& root) {
    (void)state;
    // state is not used. The whole tree is rebuilt on each call, which always succeeds.
    root = accessibility_tree(*this);
    return true;
}

std::optional<welm_ui::Rect> ChatApp::synthetic_accessibility_rect(welm_ui::widget::SyntheticId id) const {
    // Only kind 1 ids, made by target_node, are understood. The index refers to freshly collected
    // targets, so it can name a different target if the list changed since the tree was built.
    if (id.kind != 1) return std::nullopt;
    const std::vector<AccessibleTarget> targets = collect_hit_targets(*this);
    if (id.index >= targets.size()) return std::nullopt;
    return targets[id.index].rect;
}

bool ChatApp::focus_synthetic_accessibility(welm_ui::widget::SyntheticId id) {
    const std::vector<AccessibleTarget> targets = collect_hit_targets(*this);
    if (id.kind != 1 || id.index >= targets.size()) return false;
    // A menu gives up the focus it holds.
    if (!std::holds_alternative<T::EmojiChoice>(targets[id.index].target.value)) popups.context_menu.reset();
    focus_target(*this, targets, static_cast<std::size_t>(id.index));
    return true;
}

bool ChatApp::perform_semantic_action(std::string_view action_id, const a11y::SemanticRequest& request,
                                      automerge_doc::Document& doc) {
    // Menu item ids are checked first, before any other prefix.
    if (action_id.starts_with(kMenuItemPrefix)) return perform_context_menu_action(*this, action_id, request, doc);
    const bool activation = request.tag == a11y::semantic_tag::click || request.tag == a11y::semantic_tag::press;
    if (action_id.starts_with(kMessageActionPrefix)) {
        // "message-action:{code}:{id}": the command of the message's menu, while the menu offers it.
        const std::string_view rest = action_id.substr(kMessageActionPrefix.size());
        const std::size_t colon = rest.find(':');
        unsigned code = 0;
        // Requests other than click or press fail, as do ids without a colon after the code.
        if (!activation || colon == std::string_view::npos) return false;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + colon, code);
        // The code must parse in full, so "message-action:7x:m_1" fails, and it must be below
        // kCommandCount.
        if (error != std::errc{} || end != rest.data() + colon || code >= kCommandCount) return false;
        const std::string message(rest.substr(colon + 1));
        const ContextMenuChoice choice = context_menu_for_target(*this, UiTarget::MessageMenu{message});
        const auto item = static_cast<Command>(code);
        // The command runs only if the message's menu offers it now, so a stale action fails.
        if (std::find(choice.items.begin(), choice.items.end(), item) == choice.items.end()) return false;
        popups.context_menu.reset();
        run_menu_choice(*this, choice.subject, item, doc);
        return true;
    }
    if (action_id.starts_with(kMessagePrefix)) {
        const std::string message(action_id.substr(kMessagePrefix.size()));
        // Message rows accept activation or focus. Both only focus the message.
        if (!activation && request.tag != a11y::semantic_tag::focus) return false;
        const std::vector<const Message*> listed = list_messages(*this);
        if (std::none_of(listed.begin(), listed.end(), [&](const Message* m) { return m->id == message; })) {
            return false;
        }
        popups.context_menu.reset();
        focus_message(*this, message);
        return true;
    }
    const std::vector<AccessibleTarget> targets = collect_hit_targets(*this);
    const AccessibleTarget* found = find_target_by_command_id(targets, action_id);
    if (!found) return false;
    const UiTarget target = found->target;
    // For text inputs, set_text and clear edit the text. Click and focus run the target's command
    // and then focus it. Any other request fails.
    if (is_text_input(target)) {
        if (request.tag == a11y::semantic_tag::set_text || request.tag == a11y::semantic_tag::clear) {
            return perform_text_edit(*this, target, request, doc);
        }
        if (request.tag != a11y::semantic_tag::click && request.tag != a11y::semantic_tag::focus) return false;
        run_ui_command(*this, target, doc);
        focus_target(*this, targets, static_cast<std::size_t>(found - targets.data()));
        return true;
    }
    // A focus request on any other target closes the menu and moves focus without running
    // anything.
    if (request.tag == a11y::semantic_tag::focus) {
        popups.context_menu.reset();
        focus_target(*this, targets, static_cast<std::size_t>(found - targets.data()));
        return true;
    }
    // Activation runs the command and leaves focus where it was.
    if (!activation) return false;
    run_ui_command(*this, target, doc);
    return true;
}

}  // namespace chat
