// The question the window asks before a channel that holds messages is deleted: a card over the
// window naming the channel and how many messages go with it, answered with its two buttons,
// Enter (delete) or Escape (keep).
#pragma once

#include <string_view>

#include "app/chat_state.h"
#include "paint/paint.h"
#include "automerge_doc/document.h"

namespace chat {

// Asks before deleting `channel` when it holds messages: opens the question (in place of one
// already open) and returns true. An empty or unknown channel is not asked about: false.
bool ask_before_channel_delete(ChatState& app, const automerge_doc::Document& doc, std::string_view channel);

// The channel the open question is about, and forgets the question; none when none is open.
std::optional<std::string> take_delete_confirmation(Popups& popups);

// The text of the question: "Delete #random?" and what goes with it.
std::string delete_question_title(const DeleteConfirmation& question);
std::string delete_question_detail(const DeleteConfirmation& question);

// Paints the open question, centred in the window over a Dismiss target (a click outside the
// card keeps the channel), with a DeleteAnswer target on each button.
void draw_delete_confirmation(ChatState& app, const PaintContext& paint);

}  // namespace chat
