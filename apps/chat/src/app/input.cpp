/*
 * Routes one window event into the chat state. `handle_input_event` hides the tooltip on a key or
 * button press, then gives an open context menu the first look, then dispatches by event kind.
 * Keys go through `handle_key`'s chain: the delete question, rename, message edit, Ctrl+End, the
 * emoji picker, the focused message, the focused control, the menu keys, Tab, the composer, then
 * Escape. Text composition goes to whichever text input is active. Pointer moves drive the
 * tooltip, the floating call drag, hover and the channel swipe. Scrolling moves the sidebar or the
 * message list, and buttons press, release or open a menu. Pointer positions are divided by the
 * scale into layout units and resolved against the hit targets held in `app.popups`.
 */
#include "app/input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "app/accessibility.h"
#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/commands.h"
#include "app/composer.h"
#include "app/popups.h"
#include "app/rail_sidebar.h"
#include "app/right_panel.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "model/text.h"
#include "welm_ui/context.h"

namespace chat {
namespace {

// A swipe of at least this many units to the left deletes the channel; less than the click
// slop opens it.
constexpr double kSwipeDeleteDistance = 88.0;
// A leftward move between the two values, say 40 units, neither opens nor deletes the channel.
constexpr double kClickSlop = 6.0;
// One wheel notch scrolls the list this far.
constexpr double kLineScroll = 44.0;

// True when the target holds the alternative `K`.
template <class K>
bool is(const UiTarget& target) {
    return std::holds_alternative<K>(target.value);
}

// ---- the context menu widget ----------------------------------------------------------------

// What the menu made of an event: whether it consumed it, and the index of a chosen item.
struct MenuEventOutcome {
    bool consumed = false;
    std::optional<std::size_t> chosen;
};

// The menu widget's share of an event; like the text inputs it is handed a tree of one node.
MenuEventOutcome menu_event(ContextMenu& menu, const welm_ui::Event& event, const welm_ui::EventContext& context,
                            automerge_doc::Document& doc, double scale) {
    // A closed menu leaves the outcome empty: not consumed and nothing chosen.
    MenuEventOutcome outcome;
    if (!menu.open) return outcome;
    welm_ui::LayoutTree tree;
    const welm_ui::NodeId node = tree.new_leaf(welm_ui::LayoutStyle{});
    const welm_ui::LayoutContext layout{&tree, node};
    menu.handle_event(event, context, doc, outcome.consumed, scale, layout);
    outcome.chosen = menu.chosen_item();
    return outcome;
}

// Clamped into the window only when the window rect has positive width and height; a zero-size
// rect, as before any layout, opens the menu unclamped at the point.
void open_menu_at(ContextMenu& menu, welm_ui::Point point, const welm_ui::Rect& window) {
    if (window.right > window.left && window.bottom > window.top) {
        menu.open_at_clamped(static_cast<float>(point.x), static_cast<float>(point.y), window);
    } else {
        menu.open_at(static_cast<float>(point.x), static_cast<float>(point.y));
    }
}

// ---- tooltip and floating call ------------------------------------------------------------


// ---- keyboard -------------------------------------------------------------------------------

bool popup_blocks_composer(const ChatState& app) {
    // Any of these open means the composer takes no keys, Tab does not move the ring and the menu
    // keys open nothing.
    return app.popups.context_menu.has_value() || app.popups.delete_confirmation.has_value() || app.popups.emoji_picker_open || app.selection.history_message.has_value() ||
           app.attachments.attachment_popover_open;
}

bool composer_takes_keys(const ChatState& app) { return check_write_permission(app.identity) && !popup_blocks_composer(app); }

// Clearing the text and resyncing focus sends the focus back from the rename field.
void cancel_rename(ChatState& app) {
    app.selection.rename_target.reset();
    app.inputs.rename_input.set_text("");
    sync_input_focus(app);
}

// The first open thing that Escape closes; false when nothing was open.
bool escape_cascade(ChatState& app) {
    // Closes exactly one thing per Escape, in this order. With the emoji picker and a thread both
    // open, the first Escape closes the picker and clears its target, and the second closes the
    // thread.
    if (app.attachments.attachment_popover_open) {
        app.attachments.attachment_popover_open = false;
    } else if (app.popups.context_menu) {
        app.popups.context_menu.reset();
    } else if (app.popups.emoji_picker_open) {
        app.popups.emoji_picker_open = false;
        app.selection.emoji_target.reset();
    } else if (app.selection.history_message) {
        app.selection.history_message.reset();
    } else if (app.call.call_view.expanded) {
        app.call.call_view.expanded = false;
        // Collapsing the call changes the layout, so a relayout is requested.
        app.layout.relayout_requested = true;
    } else if (app.selection.open_thread) {
        close_thread(app);
    } else {
        return false;
    }
    return true;
}

// Tab's stops: the targets in drawing order, with the message list just before the composer.
constexpr std::size_t kListStop = static_cast<std::size_t>(-1);

// Emoji cells are left out because the picker moves among them itself. The list stop goes just
// before the first `FocusMain` target, or last if there is none. Targets `[A, FocusMain, B]` with
// messages give stops `[0, list, 1, 2]`, and with no messages `[0, 1, 2]`.
std::vector<std::size_t> tab_stops(const ChatState& app, const std::vector<AccessibleTarget>& targets) {
    std::vector<std::size_t> stops;
    const bool has_messages = !list_messages(app).empty();
    bool list_placed = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (std::holds_alternative<UiTarget::EmojiChoice>(targets[i].target.value)) continue;
        if (has_messages && !list_placed && is<UiTarget::FocusMain>(targets[i].target)) {
            stops.push_back(kListStop);
            list_placed = true;
        }
        stops.push_back(i);
    }
    if (has_messages && !list_placed) stops.push_back(kListStop);
    return stops;
}

// The newest message in view, else the newest.
std::optional<std::string> message_to_enter(const ChatState& app) {
    // Walks from the newest message down and takes the first one `drawn_message_rect` finds; when
    // none is drawn it falls back to the newest.
    const std::vector<const Message*> messages = list_messages(app);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (drawn_message_rect(app, (*it)->id, false)) return (*it)->id;
    }
    if (messages.empty()) return std::nullopt;
    return messages.back()->id;
}

// Finds the current stop, which is the list stop while a message holds the ring and otherwise the
// focused target's index, then steps one stop with wrap-around. From stop 0 of 4, going backwards
// gives `(0 + 3) % 4` = 3. With no current stop, forwards starts at the first stop and backwards
// at the last.
void cycle_focus(ChatState& app, const std::vector<AccessibleTarget>& targets, bool backwards) {
    const std::vector<std::size_t> stops = tab_stops(app, targets);
    // No stops at all sends the focus to the caret input.
    if (stops.empty()) {
        focus_caret_input(app);
        return;
    }
    std::optional<std::size_t> current;
    const std::optional<std::size_t> focused = focused_target(app, targets);
    for (std::size_t k = 0; k < stops.size(); ++k) {
        if ((app.popups.focused_message && stops[k] == kListStop) || (!app.popups.focused_message && focused == stops[k])) {
            current = k;
        }
    }
    const std::size_t n = stops.size();
    std::size_t next = backwards ? n - 1 : 0;
    if (current) next = backwards ? (*current + n - 1) % n : (*current + 1) % n;
    // Landing on the list puts the ring on a message instead of a target.
    if (stops[next] == kListStop) {
        if (std::optional<std::string> message = message_to_enter(app)) focus_message(app, std::move(*message));
        return;
    }
    focus_target(app, targets, stops[next]);
}

// Keys on the message the ring is on: arrows, Home and End move along the list; Enter, the Menu
// key and Shift+F10 open its menu. False for the keys it leaves to others.
bool message_key(ChatState& app, const welm_ui::KeyEvent& key, bool opens_menu, automerge_doc::Document& doc) {
    using welm_ui::NamedKey;
    // Expects `focused_message` to be set; returns false when that message is no longer in the
    // list.
    const std::vector<const Message*> messages = list_messages(app);
    std::size_t at = 0;
    while (at < messages.size() && messages[at]->id != *app.popups.focused_message) ++at;
    if (at == messages.size()) return false;
    std::optional<std::size_t> to;
    // Arrows stop at the ends rather than wrap: Up on the first message and Down on the last keep
    // the ring where it is.
    if (key.is_named(NamedKey::ArrowUp)) {
        to = at == 0 ? at : at - 1;
    } else if (key.is_named(NamedKey::ArrowDown)) {
        to = std::min(at + 1, messages.size() - 1);
    } else if (key.is_named(NamedKey::Home)) {
        to = 0;
    } else if (key.is_named(NamedKey::End)) {
        to = messages.size() - 1;
    }
    if (to) {
        focus_message(app, messages[*to]->id);
        return true;
    }
    // `opens_menu` also carries Enter and Space from the caller, so those open the message's menu
    // too.
    if (!opens_menu) return false;
    open_message_menu(app, messages[at]->id, doc);
    return true;
}

// Keys in the open emoji picker, which holds the focus: arrows and Tab move among its cells,
// Enter and Space choose one. False for the keys it leaves to others (Escape closes it).
bool picker_key(ChatState& app, const welm_ui::KeyEvent& key, const welm_ui::EventContext& context,
                const std::vector<AccessibleTarget>& targets, bool activate, automerge_doc::Document& doc) {
    using welm_ui::NamedKey;
    // Cells are collected in drawing order, and `picker_focus` is clamped to the last cell if
    // there are now fewer cells.
    std::vector<std::size_t> cells;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (is<UiTarget::EmojiChoice>(targets[i].target)) cells.push_back(i);
    }
    if (cells.empty()) return false;
    const std::size_t at = std::min(app.popups.picker_focus, cells.size() - 1);
    const welm_ui::Rect& here = targets[cells[at]].rect;
    // Cells count as one column when their left edges lie within one unit of each other.
    const auto same_column = [&](std::size_t k) {
        return std::abs(targets[cells[k]].rect.left - here.left) < 1.0;
    };
    const bool tab = key.is_named(NamedKey::Tab);
    if (activate) {
        run_ui_command(app, targets[cells[at]].target, doc);
        // After a choice the picker's focus goes back to its first cell.
        app.popups.picker_focus = 0;
    } else if (key.is_named(NamedKey::ArrowRight) || (tab && !context.shift())) {
        app.popups.picker_focus = (at + 1) % cells.size();
    } else if (key.is_named(NamedKey::ArrowLeft) || (tab && context.shift())) {
        app.popups.picker_focus = (at + cells.size() - 1) % cells.size();
    } else if (key.is_named(NamedKey::ArrowDown)) {
        // Down takes the next cell in the same column; with 8 cells per row, cell 3 moves to 11 if
        // it exists, and on the last row it stays put.
        for (std::size_t k = at + 1; k < cells.size(); ++k) {
            if (same_column(k)) {
                app.popups.picker_focus = k;
                break;
            }
        }
    } else if (key.is_named(NamedKey::ArrowUp)) {
        // `k-- > 0` visits `at - 1` down to 0, so Up never looks at the current cell.
        for (std::size_t k = at; k-- > 0;) {
            if (same_column(k)) {
                app.popups.picker_focus = k;
                break;
            }
        }
    } else {
        return false;
    }
    return true;
}

void handle_key(ChatState& app, const welm_ui::KeyEvent& key, const welm_ui::Event& event,
                const welm_ui::EventContext& context, automerge_doc::Document& doc, bool& handled, double scale) {
    using welm_ui::NamedKey;
    // Only presses count; a key release is never marked handled.
    if (key.released) return;
    const bool escape = key.is_named(NamedKey::Escape);

    // The delete question takes every key while it is open: Enter deletes, Escape keeps.
    if (app.popups.delete_confirmation) {
        if (escape || key.is_named(NamedKey::Enter)) {
            // `!escape` is true for Enter, which answers yes and deletes.
            run_ui_command(app, UiTarget::DeleteAnswer{!escape}, doc);
        }
        handled = true;
        return;
    }

    // Rename and message editing each take every key while active: Escape cancels, anything else
    // goes to their input.
    if (app.selection.rename_target) {
        if (escape) {
            cancel_rename(app);
        } else {
            handle_rename_input_event(app, event, context, doc, scale);
        }
        handled = true;
        return;
    }
    if (app.selection.editing_message) {
        if (escape) {
            cancel_message_edit(app);
        } else {
            handle_edit_input_event(app, event, context, doc, scale);
        }
        handled = true;
        return;
    }
    // Offset 0 with `stick_to_bottom` pins the list to its newest message.
    if (key.is_named(NamedKey::End) && context.control()) {
        app.selection.scroll_offset = 0.0;
        app.selection.stick_to_bottom = true;
        handled = true;
        return;
    }
    const std::string* character = key.character();
    const bool enter = key.is_named(NamedKey::Enter);
    const bool space = character != nullptr && *character == " ";
    const bool opens_menu = key.is_named(NamedKey::ContextMenu) || (key.is_named(NamedKey::F10) && context.shift());
    // Collected fresh for each key so indices match the current state.
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);

    // Resetting while the picker is closed makes a reopened picker start on its first cell.
    if (!app.popups.emoji_picker_open) app.popups.picker_focus = 0;
    if (app.popups.emoji_picker_open && picker_key(app, key, context, targets, enter || space, doc)) {
        handled = true;
        return;
    }
    // A focused message deleted since it took the ring is dropped here, before `message_key` looks
    // it up.
    if (app.popups.focused_message && lookup_message(app, *app.popups.focused_message) == nullptr) app.popups.focused_message.reset();
    if (app.popups.focused_message && !popup_blocks_composer(app) &&
        message_key(app, key, enter || space || opens_menu, doc)) {
        handled = true;
        return;
    }
    // The ring on a control: Enter and Space press it, the menu keys open its menu.
    std::optional<std::size_t> control;
    // A stale index or one on a text input is cleared; text inputs get their keys through the
    // composer path below.
    if (!app.popups.focused_message && app.popups.focus_index) {
        if (*app.popups.focus_index < targets.size() && !is_text_input_target(targets[*app.popups.focus_index].target)) {
            control = app.popups.focus_index;
        } else {
            app.popups.focus_index.reset();
        }
    }
    if (control && (enter || space)) {
        run_ui_command(app, targets[*control].target, doc);
        handled = true;
        return;
    }
    // The menu keys are marked handled even with no control to open a menu for. The menu opens
    // under the control's left edge, with its first item highlighted for keyboard use.
    if (opens_menu) {
        if (control && !popup_blocks_composer(app)) {
            ContextMenuChoice choice = context_menu_for_target(app, targets[*control].target);
            const welm_ui::Rect& at = targets[*control].rect;
            if (!choice.items.empty()) {
                app.popups.context_menu =
                    open_context_menu(choice.subject, std::move(choice.items), at.left, at.bottom, app.layout.window_rect);
                fit_context_menu_to_text(app);
                highlight_menu_item(app, 0, doc);
            }
        }
        handled = true;
        return;
    }
    // Tab is marked handled even while a popup stops the ring from moving.
    if (key.is_named(NamedKey::Tab)) {
        if (!popup_blocks_composer(app)) cycle_focus(app, targets, context.shift());
        handled = true;
        return;
    }
    // Escape never reaches the composer.
    if (!escape && composer_takes_keys(app)) {
        // Typing brings the ring back to the text input; other keys stay with the ring.
        if (control || app.popups.focused_message) {
            // With the ring on a control or a message, keys that type nothing, such as arrows,
            // leave without being marked handled; only characters, Backspace and Delete move focus
            // back to the caret.
            if (character == nullptr && !key.is_named(NamedKey::Backspace) && !key.is_named(NamedKey::Delete)) return;
            focus_caret_input(app);
        }
        handle_composer_key(app, event, context, doc, scale);
        handled = true;
        return;
    }
    // Escape closes the first open thing; if nothing is open it brings the ring back to the caret
    // input.
    if (escape) {
        if (escape_cascade(app)) {
            handled = true;
        } else if (control || app.popups.focused_message) {
            focus_caret_input(app);
            handled = true;
        }
        return;
    }
    // Any open popup swallows whatever keys are left.
    if (popup_blocks_composer(app)) {
        handled = true;
        return;
    }
    // Only without write permission from here on.
    if (character != nullptr) return;
    // ArrowUp is marked handled and does nothing else; Enter sends, and Shift+Enter inserts a line
    // break at the cursor.
    if (key.is_named(NamedKey::ArrowUp)) {
        handled = true;
    } else if (enter) {
        if (context.shift()) {
            insert_at_composer_cursor(app, doc, "\n");
        } else {
            send_composer_message(app, doc);
        }
        handled = true;
    }
}

// ---- pointer --------------------------------------------------------------------------------

std::optional<std::pair<std::string, welm_ui::Rect>> tooltip_at(const ChatState& app, welm_ui::Point position) {
    // Walks the targets back to front, so the one drawn last wins. A target without a tooltip does
    // not hide one beneath it; only a `Dismiss` backdrop does.
    for (auto it = app.popups.hit_targets.rbegin(); it != app.popups.hit_targets.rend(); ++it) {
        if (!it->rect.contains(position)) continue;
        const UiTarget& target = it->target;
        // What lies under an overlay's background (a popup, an overlaid panel) gets no tooltip.
        if (is<UiTarget::Dismiss>(target)) return std::nullopt;
        const bool has_tooltip = is<UiTarget::Inbox>(target) || is<UiTarget::CurrentContext>(target) ||
                                 is<UiTarget::AddReaction>(target) || is<UiTarget::Send>(target) ||
                                 is<UiTarget::ComposerEmoji>(target) || is<UiTarget::Attach>(target) ||
                                 is<UiTarget::ToggleLeftFlap>(target) || is<UiTarget::ToggleRightFlap>(target) ||
                                 is<UiTarget::StartCall>(target) || is<UiTarget::CallMute>(target) ||
                                 is<UiTarget::CallDeafen>(target);
        if (!has_tooltip) continue;
        if (const std::optional<AccessibleTarget> label = target_label(app, *it)) {
            return std::make_pair(label->label, it->rect);
        }
        return std::nullopt;
    }
    // Over any other target there is no tooltip; only bare header space shows the channel line. A
    // channel "general" with topic "  plans " gives "# general — plans".
    if (any_target_at(app.popups.hit_targets, position)) return std::nullopt;
    const welm_ui::Rect header = conversation_header_rect(app.layout);
    if (!header.contains(position)) return std::nullopt;
    const Channel* channel = lookup_channel(app.view, app.selection.selected_channel);
    if (channel == nullptr) return std::nullopt;
    std::string text = std::string(channel->kind == ChannelKind::Voice ? "🔊" : "#") + " " + channel->name;
    const std::string_view topic = trim_white_space(channel->topic);
    if (!topic.empty()) {
        text += " — ";
        text += topic;
    }
    return std::make_pair(std::move(text), header);
}

// Call controls are the only targets that show a hover state.
std::optional<UiTarget> hovered_call_control(const ChatState& app, welm_ui::Point position) {
    // The range check relies on the alternatives from `CallParticipantsToggle` to `CallLeave`
    // lying next to each other in `UiTarget::Kind`.
    std::optional<UiTarget> hit = hit_test(app.popups, position);
    if (!hit) return std::nullopt;
    const std::size_t kind = hit->value.index();
    constexpr std::size_t first = UiTarget::Kind(UiTarget::CallParticipantsToggle{}).index();
    constexpr std::size_t last = UiTarget::Kind(UiTarget::CallLeave{}).index();
    if (kind < first || kind > last) return std::nullopt;
    return hit;
}

bool give_to_all_inputs(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                        automerge_doc::Document& doc, double scale) {
    bool used = false;
    // `used` comes after `||`, so every one of the four inputs sees the event even once one has
    // used it.
    for (welm_ui::TextInput* input : {&app.inputs.composer, &app.inputs.thread_composer, &app.inputs.rename_input, &app.inputs.edit_input}) {
        used = composer_input_event(*input, event, context, doc, scale) || used;
    }
    return used;
}

void handle_pointer_move(ChatState& app, const welm_ui::PointerMoveEvent& move, const welm_ui::Event& event,
                         const welm_ui::EventContext& context, automerge_doc::Document& doc, bool& handled,
                         double scale) {
    // Window pixels become layout units: x = 300 at scale 2.0 gives 150.
    const welm_ui::Point position{move.position.x / scale, move.position.y / scale};
    app.popups.pointer_position = position;

    std::optional<TooltipChoice> tooltip;
    if (auto found = tooltip_at(app, position)) tooltip = TooltipChoice{std::move(found->first), found->second};
    // A true result from the tooltip host marks the event handled.
    if (app.popups.tooltips.on_pointer(tooltip, TooltipHost::Clock::now())) handled = true;

    if (app.call.call_view.placement.drag_active()) {
        // The frame grown by 8 units on each side is the area the drag and the surface request
        // work with; the request's outer rect is set to it explicitly.
        const welm_ui::Rect outer = floating_call_frame_rect(app).inflated(8.0);
        if (app.call.call_view.placement.update_drag(outer, surface_host_rect(app), position, app.layout.window_rect)) {
            std::optional<FloatingSurfaceRequest> request =
                floating_call_surface_request(app.call.call_view, floating_call_rect(app), outer);
            if (request) request->outer_rect = outer;
            app.call.deferred_floating_request = std::move(request);
        }
        handled = true;
        app.layout.relayout_requested = true;
        // Hover is cleared while dragging so no call control stays highlighted under the moving
        // frame.
        app.popups.hovered_target.reset();
    } else {
        std::optional<UiTarget> hovered = hovered_call_control(app, position);
        const auto kind_of = [](const std::optional<UiTarget>& t) {
            return t ? static_cast<std::ptrdiff_t>(t->value.index()) : std::ptrdiff_t{-1};
        };
        // Only a change of alternative counts, so moving between two targets of the same kind does
        // not mark the event handled.
        if (kind_of(hovered) != kind_of(app.popups.hovered_target)) {
            app.popups.hovered_target = std::move(hovered);
            handled = true;
        }
    }

    if (app.popups.channel_drag.active) {
        app.popups.channel_drag.current = position;
        handled = true;
    }
    if (give_to_all_inputs(app, event, context, doc, scale)) handled = true;
}

// The channel's position in the sorted list of the current workspace; none for a conversation not
// in that list.
std::optional<std::size_t> channel_index(const ChatState& app, std::string_view id) {
    const std::vector<const Channel*> refs = sorted_channel_refs(app);
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (refs[i]->id == id) return i;
    }
    return std::nullopt;
}

void finish_channel_swipe(ChatState& app, automerge_doc::Document& doc) {
    // The drag is cleared before anything else, so every early return still ends the swipe.
    ChannelDrag drag = std::exchange(app.popups.channel_drag, ChannelDrag{});
    if (!drag.channel_index) return;
    const std::vector<const Channel*> refs = sorted_channel_refs(app);
    // The list may have shrunk since the press, so the index is checked again.
    if (*drag.channel_index >= refs.size()) return;
    const std::string id = refs[*drag.channel_index]->id;
    // Only leftward movement counts; a drag to the right counts as 0 and opens the channel. Start
    // x 200 and current x 100 give 100, which deletes when the user may write.
    const double moved = std::max(drag.start.x - drag.current.x, 0.0);
    if (moved >= kSwipeDeleteDistance) {
        if (check_write_permission(app.identity)) run_channel_menu_command(app, id, Command::DeleteChannel, doc);
    } else if (moved < kClickSlop) {
        run_ui_command(app, UiTarget::Channel{id}, doc);
    }
}

// Rename wins over editing, editing over the thread composer, and the main composer is the
// fallback.
welm_ui::TextInput& focused_input(ChatState& app) {
    if (app.selection.rename_target) return app.inputs.rename_input;
    if (app.selection.editing_message) return app.inputs.edit_input;
    if (app.selection.open_thread && app.selection.thread_composer_focused) return app.inputs.thread_composer;
    return app.inputs.composer;
}

void handle_primary_press(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                          automerge_doc::Document& doc, bool& handled, double scale) {
    // Any primary press takes the keyboard ring away from controls and messages.
    app.popups.focus_index.reset();
    app.popups.focused_message.reset();
    std::optional<UiTarget> hit = hit_test(app.popups, app.popups.pointer_position);
    if (!hit) return;
    if (const auto* channel = std::get_if<UiTarget::Channel>(&hit->value)) {
        if (const std::optional<std::size_t> index = channel_index(app, channel->id)) {
            // A press on a listed channel only starts a swipe; opening or deleting is decided on
            // release by `finish_channel_swipe`.
            app.popups.channel_drag = ChannelDrag{true, app.popups.pointer_position, app.popups.pointer_position, index};
        } else {
            // A conversation of another workspace (an inbox row) has no swipe: the press opens it.
            run_ui_command(app, *hit, doc);
        }
        handled = true;
        return;
    }
    if (is<UiTarget::CallDragHandle>(*hit)) {
        const welm_ui::Rect frame = floating_call_rect(app);
        // The frame's current size is kept before the drag begins.
        app.call.call_view.surface_width = frame.width();
        app.call.call_view.surface_height = frame.height();
        app.call.call_view.placement.begin_drag(app.layout.window_rect, surface_host_rect(app), app.popups.pointer_position);
        handled = true;
        return;
    }
    const bool focus_target = is<UiTarget::FocusRename>(*hit) || is<UiTarget::FocusEdit>(*hit) ||
                              is<UiTarget::FocusMain>(*hit) || is<UiTarget::FocusThread>(*hit);
    run_ui_command(app, *hit, doc);
    // After focus moves to an input, the same press goes to that input so it can act on the press
    // position.
    if (focus_target) composer_input_event(focused_input(app), event, context, doc, scale);
    handled = true;
}

void handle_pointer_button(ChatState& app, const welm_ui::PointerButtonEvent& button, const welm_ui::Event& event,
                           const welm_ui::EventContext& context, automerge_doc::Document& doc, bool& handled,
                           double scale) {
    // On release of button 0 the call drag ends, every input sees the release and a pending swipe
    // finishes.
    if (button.button == 0) {
        if (button.released) {
            app.call.call_view.placement.end_drag(surface_host_rect(app));
            if (give_to_all_inputs(app, event, context, doc, scale)) handled = true;
            if (app.popups.channel_drag.active) {
                finish_channel_swipe(app, doc);
                handled = true;
            }
        } else {
            handle_primary_press(app, event, context, doc, handled, scale);
        }
        return;
    }
    // A press of button 1 opens the target's menu at the pointer; a target without items opens
    // nothing and leaves the event unhandled.
    if (button.button == 1 && !button.released) {
        std::optional<UiTarget> hit = hit_test(app.popups, app.popups.pointer_position);
        if (!hit) return;
        ContextMenuChoice choice = context_menu_for_target(app, *hit);
        if (choice.items.empty()) return;
        app.popups.context_menu = open_context_menu(choice.subject, std::move(choice.items), app.popups.pointer_position.x,
                                             app.popups.pointer_position.y, app.layout.window_rect);
        fit_context_menu_to_text(app);
        handled = true;
    }
}

// The open context menu's share of an event; true when the event stops there.
bool menu_step(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
               automerge_doc::Document& doc, bool& handled, double scale) {
    // The menu is taken out of the state while it handles the event and put back only if it is
    // still open, so a choice or a dismissal closes it.
    std::optional<OpenContextMenu> open = std::exchange(app.popups.context_menu, std::nullopt);
    if (!open) return false;
    const MenuEventOutcome outcome = menu_event(open->menu, event, context, doc, scale);
    std::optional<Command> chosen;
    // The chosen index is checked against the command list before use.
    if (outcome.chosen && *outcome.chosen < open->items.size()) chosen = open->items[*outcome.chosen];
    const MenuSubject subject = open->subject;
    if (open->menu.open) app.popups.context_menu = std::move(open);

    if (chosen) {
        if (check_write_permission(app.identity)) run_menu_choice(app, subject, *chosen, doc);
        handled = true;
        return true;
    }
    if (outcome.consumed) {
        handled = true;
        return true;
    }
    // With the menu open and the event unused, keys, composition, scrolling and primary button
    // events stop here; pointer moves and other buttons pass on.
    const bool swallowed = std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, welm_ui::KeyEvent> || std::is_same_v<E, welm_ui::TextCompositionEvent> ||
                          std::is_same_v<E, welm_ui::ScrollEvent>) {
                return true;
            } else if constexpr (std::is_same_v<E, welm_ui::PointerButtonEvent>) {
                return e.button == 0;
            } else {
                return false;
            }
        },
        event);
    if (swallowed) handled = true;
    return swallowed;
}

}  // namespace

// The subject defaults to the current workspace and changes by the kind of target. Commands come
// from the command table in its order, filtered by subject and by each one's rule: always, only on
// one's own message, or only with write permission.
ContextMenuChoice context_menu_for_target(const ChatState& app, const UiTarget& target) {
    using K = MenuSubject::Kind;
    MenuSubject subject{K::Workspace, app.selection.selected_workspace};
    bool own_message = false;
    if (const auto* channel = std::get_if<UiTarget::Channel>(&target.value)) {
        subject = {K::Channel, channel->id};
    } else if (const auto* voice = std::get_if<UiTarget::VoiceChannel>(&target.value)) {
        subject = {K::Channel, voice->id};
    } else if (const auto* toggle = std::get_if<UiTarget::CategoryToggle>(&target.value)) {
        subject = {K::Category, toggle->id};
    } else if (const auto* add = std::get_if<UiTarget::AddChannel>(&target.value)) {
        subject = {K::Category, add->category};
    } else if (const auto* menu = std::get_if<UiTarget::MessageMenu>(&target.value)) {
        subject = {K::Message, menu->msg};
        const Message* message = lookup_message(app, menu->msg);
        own_message = message != nullptr && is_self_id(app.identity, message->author);
    }
    const CommandSubject of = command_subject(subject.kind);
    const bool writing = check_write_permission(app.identity);
    std::vector<Command> items;
    for (const CommandSpec& spec : command_table()) {
        if (spec.subject != of) continue;
        const bool shown = spec.shown == MenuShown::Always || (spec.shown == MenuShown::OwnMessage && own_message) ||
                           (spec.shown == MenuShown::WhileWriting && writing);
        if (shown) items.push_back(spec.id);
    }
    return {std::move(subject), std::move(items)};
}

// The items become menu rows whose actions are empty, because the choice is read back as an index
// into `open.items`.
OpenContextMenu open_context_menu(const MenuSubject& subject, std::vector<Command> items, double x, double y,
                                  const welm_ui::Rect& window) {
    OpenContextMenu open;
    open.subject = subject;
    for (const Command command : items) {
        const CommandSpec& spec = command_spec(command);
        // The choice is read back by index, so the items' own actions do nothing.
        open.menu.push(std::string(spec.menu_label), [] {}, spec.destructive, spec.icon);
    }
    open.items = std::move(items);
    // The menu places itself in single precision.
    const welm_ui::Point point{static_cast<double>(static_cast<float>(x)), static_cast<double>(static_cast<float>(y))};
    open_menu_at(open.menu, point, window);
    return open;
}

void handle_input_event(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                        automerge_doc::Document& doc, bool& handled, double scale_factor) {
    // A scale of zero or below is taken as 1, so divisions by it stay defined.
    const double scale = scale_factor > 0.0 ? scale_factor : 1.0;
    // A key or a press hides the hover tooltip.
    const auto* key_event = std::get_if<welm_ui::KeyEvent>(&event);
    const auto* button_event = std::get_if<welm_ui::PointerButtonEvent>(&event);
    if ((key_event != nullptr && !key_event->released) ||
        (button_event != nullptr && !button_event->released)) {
        app.popups.tooltips.hide();
    }
    // The open menu sees every event first; when it keeps one, nothing below runs.
    if (menu_step(app, event, context, doc, handled, scale)) return;

    if (const auto* key = std::get_if<welm_ui::KeyEvent>(&event)) {
        handle_key(app, *key, event, context, doc, handled, scale);
    } else if (std::holds_alternative<welm_ui::TextCompositionEvent>(event)) {
        // Composition follows the same order as keys: rename, then edit, then the composer if it
        // takes keys.
        if (app.selection.rename_target) {
            handle_rename_input_event(app, event, context, doc, scale);
            handled = true;
        } else if (app.selection.editing_message) {
            handle_edit_input_event(app, event, context, doc, scale);
            handled = true;
        } else if (composer_takes_keys(app)) {
            handle_composer_key(app, event, context, doc, scale);
            handled = true;
        }
    } else if (const auto* move = std::get_if<welm_ui::PointerMoveEvent>(&event)) {
        handle_pointer_move(app, *move, event, context, doc, handled, scale);
    } else if (const auto* scroll = std::get_if<welm_ui::ScrollEvent>(&event)) {
        // Pixel deltas are divided by the scale; line deltas are multiplied by 44, so 3 lines
        // scroll 132 units.
        double delta = 0.0;
        if (const auto* pixels = std::get_if<welm_ui::ScrollEvent::Pixels>(&scroll->delta)) {
            delta = pixels->y / scale;
        } else {
            delta = static_cast<double>(std::get<welm_ui::ScrollEvent::Lines>(scroll->delta).y) * kLineScroll;
        }
        // A sidebar under the pointer takes the scroll before the message list does.
        if (scroll_sidebar(app.layout, app.popups.pointer_position, delta)) {
            handled = true;
            return;
        }
        app.selection.scroll_offset += delta;
        // A positive delta lets go of the bottom so new messages stop pulling the list down.
        if (delta > 0.0) app.selection.stick_to_bottom = false;
        handled = true;
    } else if (const auto* button = std::get_if<welm_ui::PointerButtonEvent>(&event)) {
        handle_pointer_button(app, *button, event, context, doc, handled, scale);
    }
}

// The open context menu's own rect, when `has_open_popup` reports a popup.
std::optional<welm_ui::Rect> ChatApp::popup_rect() const {
    if (!has_open_popup()) return std::nullopt;
    return popups.context_menu->menu.rect();
}

}  // namespace chat
