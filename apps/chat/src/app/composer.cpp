/*
 * Paints the composer bar and the view-only notice, and turns the events of the framework's text
 * inputs into drafts, sends, message edits and renames that it dispatches to the document as chat
 * actions. The four inputs (composer, thread composer, edit input, rename field) share one
 * ChatState. `selection` decides which input is live: thread focus with an open thread, the
 * message being edited, or the rename target. Typed composer text lives in `inputs.drafts` under
 * `active_composer_key`, and sending reads it back from there. Most handlers that write check
 * permission first and finish with `refresh_view_model`.
 */
#include "app/composer.h"

#include <optional>
#include <string>
#include <utility>

#include "actions/constructors.h"
#include "actions/dispatch.h"
#include "app/commands.h"
#include "app/doc_warnings.h"
#include "app/view_model.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "model/clock.h"
#include "model/ids.h"
#include "model/text.h"
#include "welm_ui/color.h"
#include "welm_ui/context.h"
#include "welm_ui/layout.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

// `text` at `size`, centred in `rect`.
void draw_centred(const PaintContext& paint, const welm_ui::Rect& rect, std::string_view text, float size,
                  welm_ui::Color color) {
    // Centres by offsetting half the leftover space: a 44-wide rect with 12-wide text starts the
    // text at left + 16.
    const welm_ui::TextSize measured = paint.text.measure(text, size);
    const double x = rect.left + (rect.width() - measured.width) / 2.0;
    const double y = rect.top + (rect.height() - measured.height) / 2.0;
    paint.draw_text(text, color, size, x, y);
}

// The focus flag alone is not enough: with no open thread the main composer stays active.
bool thread_composer_active(const ChatState& app) {
    return app.selection.thread_composer_focused && app.selection.open_thread.has_value();
}

}  // namespace

welm_ui::Rect draw_composer(ChatState& app, const PaintContext& paint, const welm_ui::Rect& rect, bool has_content,
                            bool focused, const UiTarget& focus_target, bool show_attach) {
    const welm_ui::Theme& theme = paint.theme;
    const double cy = (rect.top + rect.bottom) / 2.0;

    paint.fill_rounded_rect(rect, theme.control_surface, 14.0);
    if (focused) {
        paint.stroke_rounded_rect(rect, theme.input_outline, 14.0, 1.6);
    } else {
        paint.stroke_rounded_rect(rect, theme.hairline, 14.0, 1.0);
    }
    // The whole bar is pushed as the focus target before the buttons, whose rectangles lie inside
    // it.
    push_hit_target(app.popups, rect, focus_target);

    double text_start = rect.left + 16.0;
    if (show_attach) {
        const welm_ui::Rect attach{rect.left + 6.0, cy - 22.0, rect.left + 50.0, cy + 22.0};
        paint.fill_rounded_rect(attach, welm_ui::Colors::lift(theme, 0.72), 8.0);
        draw_centred(paint, attach, "+", 20.0f, theme.secondary_text);
        push_hit_target(app.popups, attach, UiTarget::Attach{});
        text_start = rect.left + 58.0;
    }

    const welm_ui::Rect send{rect.right - 56.0, cy - 22.0, rect.right - 12.0, cy + 22.0};
    // Only the colour depends on content; the send target is pushed either way, and
    // `send_composer_message` itself ignores a blank draft.
    if (has_content) {
        paint.fill_rounded_rect(send, theme.accent, 9.0);
        draw_centred(paint, send, "➤", 16.0f, welm_ui::Colors::text_on(theme, theme.accent));
    } else {
        paint.fill_rounded_rect(send, welm_ui::Colors::lift(theme, 0.35), 9.0);
        draw_centred(paint, send, "➤", 16.0f, theme.secondary_text);
    }
    push_hit_target(app.popups, send, UiTarget::Send{});

    const welm_ui::Rect emoji{rect.right - 108.0, cy - 22.0, rect.right - 64.0, cy + 22.0};
    draw_centred(paint, emoji, "🙂", 16.0f, theme.secondary_text);
    // The picker is anchored 248 left of the bar's right edge and 8 above its top.
    push_hit_target(app.popups, emoji, UiTarget::ComposerEmoji{welm_ui::Point{rect.right - 248.0, rect.top - 8.0}});

    return welm_ui::Rect{text_start - 4.0, rect.top + 4.0, rect.right - 116.0, rect.bottom - 4.0};
}

// Pushes no hit target, so clicking the notice focuses nothing.
void draw_view_only_notice(const PaintContext& paint, const welm_ui::Rect& rect) {
    const welm_ui::Theme& theme = paint.theme;
    paint.fill_rounded_rect(rect, welm_ui::Colors::lift(theme, 0.35), 14.0);
    paint.stroke_rounded_rect(rect, theme.hairline, 14.0, 1.0);
    const double cy = (rect.top + rect.bottom) / 2.0;
    paint.draw_text("🔒 View-only access to this workspace", theme.secondary_text, 14.0f, rect.left + 16.0, cy - 8.0);
}

bool composer_input_event(welm_ui::TextInput& input, const welm_ui::Event& event,
                          const welm_ui::EventContext& context, automerge_doc::Document& doc, double scale) {
    // The input takes no part in the app's layout: it is handed a tree of one node.
    welm_ui::LayoutTree tree;
    const welm_ui::NodeId node = tree.new_leaf(welm_ui::LayoutStyle{});
    const welm_ui::LayoutContext layout{&tree, node};
    // Stays false unless `handle_event` marks the event as used.
    bool handled = false;
    input.handle_event(event, context, doc, handled, scale, layout);
    return handled;
}

welm_ui::TextInput& active_composer(ChatState& app) {
    return thread_composer_active(app) ? app.inputs.thread_composer : app.inputs.composer;
}

std::string active_composer_key(const ChatState& app) {
    // Unlike `active_composer`, this checks only the focus flag; when `thread_draft_key` yields
    // nothing, the channel's key is used.
    if (app.selection.thread_composer_focused) {
        if (std::optional<std::string> key = thread_draft_key(app.selection)) return draft_key(app.identity, *key);
    }
    return draft_key(app.identity, app.selection.selected_channel);
}

void handle_composer_key(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                         automerge_doc::Document& doc, double scale) {
    welm_ui::TextInput& input = active_composer(app);
    const auto* key = std::get_if<welm_ui::KeyEvent>(&event);
    // ArrowUp without shift in an empty composer is never passed to the input, even when no own
    // message is found. It walks `view.messages` from the back and edits the first own message of
    // the same level: in a thread, a reply to the open thread; in the main composer, a message
    // with no parent.
    if (key != nullptr && key->is_named(welm_ui::NamedKey::ArrowUp) && !context.shift() && input.text().empty()) {
        const bool in_thread = thread_composer_active(app);
        for (auto it = app.view.messages.rbegin(); it != app.view.messages.rend(); ++it) {
            if (it->author != app.identity.local_user.id) continue;
            const bool same_level = in_thread ? it->parent == app.selection.open_thread : !it->parent.has_value();
            if (!same_level) continue;
            // The id is copied, and the loop breaks right after the refresh, so the iterator is
            // not used once `refresh_view_model` has run.
            const std::string id = it->id;
            start_message_edit(app, id);
            refresh_view_model(app, doc);
            break;
        }
        return;
    }

    // The key is read before the event is handled, so the changed text is stored under the draft
    // it was typed into even if the event moves focus.
    const std::string key_of_draft = active_composer_key(app);
    composer_input_event(input, event, context, doc, scale);
    // Submit sends what is already in the draft store, not the input's text; dirty text is not
    // taken on this path.
    if (input.submit_requested()) {
        input.clear_submit();
        send_composer_message(app, doc);
        return;
    }
    // `take_dirty` yields text only when the input changed; the view is refreshed only then.
    if (std::optional<std::string> text = input.take_dirty()) {
        app.inputs.drafts.set(key_of_draft, *text);
        refresh_view_model(app, doc);
    }
}

void send_composer_message(ChatState& app, automerge_doc::Document& doc) {
    // Without permission nothing happens and the draft is kept.
    if (!check_write_permission(app.identity)) return;
    const bool in_thread = thread_composer_active(app);
    const std::string key = active_composer_key(app);
    std::optional<std::string> parent;
    if (in_thread) parent = app.selection.open_thread;

    // A blank draft returns before dispatch and is not cleared.
    const std::string text = app.inputs.drafts.get(key);
    if (is_blank(text)) return;

    // Mentions are resolved against the current candidates at send time, not while typing.
    const std::vector<MentionCandidate> candidates = mention_candidates(app);
    std::vector<Mention> mentions = find_mentions(text, candidates);
    const std::optional<std::string_view> parent_view =
        parent ? std::optional<std::string_view>(*parent) : std::nullopt;
    const ChatAction action = new_send_message(app.selection.selected_channel, new_message_id(), app.identity.local_user.id,
                                               unix_now_secs(), text, parent_view, std::nullopt, std::move(mentions));
    dispatch_chat_action(app.framework.action_host, doc, action);
    app.inputs.drafts.set(key, "");
    // Only a send from outside the thread composer pins the main list to the bottom; this checks
    // the focus flag, not `in_thread`.
    if (!app.selection.thread_composer_focused) {
        app.selection.scroll_offset = 0.0;
        app.selection.stick_to_bottom = true;
    }
    refresh_view_model(app, doc);
}

void handle_edit_input_event(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                             automerge_doc::Document& doc, double scale) {
    composer_input_event(app.inputs.edit_input, event, context, doc, scale);
    // Other events leave the edit text only in the input, so the dirty text is discarded to keep
    // it from piling up.
    if (app.inputs.edit_input.submit_requested()) {
        app.inputs.edit_input.clear_submit();
        save_message_edit(app, doc);
    } else {
        // The edit is saved only on submit.
        (void)app.inputs.edit_input.take_dirty();
    }
}

void save_message_edit(ChatState& app, automerge_doc::Document& doc) {
    // Without permission the edit stays open and unchanged.
    if (!check_write_permission(app.identity)) return;
    // The edit is ended before the blank check, so submitting blank text closes the editor without
    // dispatching anything.
    const std::optional<std::string> id = std::exchange(app.selection.editing_message, std::nullopt);
    if (!id) return;
    const std::string text = app.inputs.edit_input.text();
    app.inputs.edit_input.set_text("");
    sync_input_focus(app);
    if (is_blank(text)) return;
    dispatch_chat_action(app.framework.action_host, doc, new_edit_message(app.selection.selected_channel, *id, text, unix_now_secs()));
    refresh_view_model(app, doc);
}

// Only the local user's own messages can be edited, and only with permission. The cursor is put at
// the byte length of the text, which is its end. The menu, picker, emoji target, history and
// thread focus are cleared so that `sync_input_focus` moves focus to the edit input.
void start_message_edit(ChatState& app, std::string_view message_id) {
    if (!check_write_permission(app.identity)) return;
    const Message* message = lookup_message(app, message_id);
    if (message == nullptr || message->author != app.identity.local_user.id) return;
    app.inputs.edit_input.set_text(message->text);
    app.inputs.edit_input.set_cursor(app.inputs.edit_input.text().size());
    app.selection.editing_message = std::string(message_id);
    app.selection.thread_composer_focused = false;
    app.popups.context_menu.reset();
    app.popups.emoji_picker_open = false;
    app.selection.emoji_target.reset();
    app.selection.history_message.reset();
    sync_input_focus(app);
}

// Needs no permission and dispatches nothing.
void cancel_message_edit(ChatState& app) {
    app.selection.editing_message.reset();
    app.inputs.edit_input.set_text("");
    sync_input_focus(app);
}

void insert_at_composer_cursor(ChatState& app, automerge_doc::Document& doc, std::string_view text) {
    if (!check_write_permission(app.identity)) return;
    // While a message is edited, inserted text (for example an emoji) goes to the edit input and
    // no draft is touched.
    if (app.selection.editing_message) {
        // The edit text is saved only by save_message_edit.
        (void)app.inputs.edit_input.insert_at_cursor(text);
        return;
    }
    const std::string key = active_composer_key(app);
    if (std::optional<std::string> changed = active_composer(app).insert_at_cursor(text)) {
        app.inputs.drafts.set(key, *changed);
    }
    // Refreshes even when the insert changed nothing.
    refresh_view_model(app, doc);
}

void handle_rename_input_event(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                               automerge_doc::Document& doc, double scale) {
    composer_input_event(app.inputs.rename_input, event, context, doc, scale);
    // Outside submit, the dirty text is dropped; the field keeps its text until submit.
    if (!app.inputs.rename_input.submit_requested()) {
        (void)app.inputs.rename_input.take_dirty();
        return;
    }
    app.inputs.rename_input.clear_submit();
    // The target is taken and cleared on every submit. Message and Workspace subjects, a missing
    // target and a name that is all white space dispatch nothing, but still close the field.
    const std::optional<MenuSubject> subject = std::exchange(app.selection.rename_target, std::nullopt);
    const std::string_view name = trim_white_space(app.inputs.rename_input.text());
    if (subject && !name.empty()) {
        if (subject->kind == MenuSubject::Kind::Category) {
            dispatch_chat_action(app.framework.action_host, doc, new_rename_category(subject->id, name));
        } else if (subject->kind == MenuSubject::Kind::Channel) {
            dispatch_chat_action(app.framework.action_host, doc, new_rename_channel(subject->id, name));
        }
    }
    app.inputs.rename_input.set_text("");
    sync_input_focus(app);
    refresh_view_model(app, doc);
}

// The field is pre-filled with the current name from the view; an unknown id or any other kind
// starts it empty.
void start_rename(ChatState& app, const MenuSubject& subject) {
    std::string name;
    if (subject.kind == MenuSubject::Kind::Channel) {
        if (const Channel* channel = lookup_channel(app.view, subject.id)) name = channel->name;
    } else if (subject.kind == MenuSubject::Kind::Category) {
        if (const Category* category = lookup_category(app.view, subject.id)) name = category->name;
    }
    app.inputs.rename_input.set_text(name);
    app.inputs.rename_input.set_cursor(app.inputs.rename_input.text().size());
    app.selection.rename_target = subject;
    sync_input_focus(app);
}

}  // namespace chat
