// The composers and message editing: the composer bar, drafts, sending, mentions, edits and the
// inline rename.
#pragma once

#include <string>
#include <string_view>

#include "actions/mentions.h"
#include "app/call_view.h"
#include "app/chat_state.h"
#include "app/context_menu.h"
#include "app/ui_target.h"
#include "app/view_model.h"
#include "automerge_doc/document.h"
#include "paint/paint.h"
#include "welm_ui/event.h"
#include "welm_ui/geometry.h"
#include "welm_ui/text_input.h"

namespace chat {

// Paints the composer bar in `rect`, pushes its targets and returns the rectangle for the text
// input. `focus_target` is FocusMain or FocusThread.
welm_ui::Rect draw_composer(ChatState& app, const PaintContext& paint, const welm_ui::Rect& rect, bool has_content,
                            bool focused, const UiTarget& focus_target, bool show_attach);
// The notice shown in place of the composer when writing is not allowed.
void draw_view_only_notice(const PaintContext& paint, const welm_ui::Rect& rect);

// Hands an event to a text input as the framework's widget; true when the input used it.
bool composer_input_event(welm_ui::TextInput& input, const welm_ui::Event& event,
                          const welm_ui::EventContext& context, automerge_doc::Document& doc, double scale);

// The key and text-composition events of the composer: ArrowUp in an empty composer edits the
// newest own message of its level; every other event goes to the active composer, whose submit
// sends and whose changed text becomes its draft in the draft store at once.
void handle_composer_key(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                         automerge_doc::Document& doc, double scale);
// Events of the edit input while a message is edited: submit saves the edit.
void handle_edit_input_event(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                             automerge_doc::Document& doc, double scale);
// Events of the rename field: submit renames the channel or category to the trimmed text (blank
// text renames nothing) and closes the field.
void handle_rename_input_event(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                               automerge_doc::Document& doc, double scale);

// The composer that keys go to: the thread composer while it has focus and a thread is open.
welm_ui::TextInput& active_composer(ChatState& app);
// Its draft's key (draft_key): of the thread key in that case, else of the selected
// channel.
std::string active_composer_key(const ChatState& app);

// Reads the active draft back and, when it is not blank, sends it as typed with its mentions
// (and the open thread as parent from the thread composer), then clears the draft.
void send_composer_message(ChatState& app, automerge_doc::Document& doc);
void save_message_edit(ChatState& app, automerge_doc::Document& doc);
void start_message_edit(ChatState& app, std::string_view message_id);
void cancel_message_edit(ChatState& app);
void insert_at_composer_cursor(ChatState& app, automerge_doc::Document& doc, std::string_view text);
void start_rename(ChatState& app, const MenuSubject& subject);

}  // namespace chat
