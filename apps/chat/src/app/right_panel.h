// The right panel: the open thread or the people of the conversation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/chat_state.h"
#include "paint/paint.h"
#include "welm_ui/state.h"

namespace chat {

// One row of the people panel: the person and the voice channel they are in, by name.
struct PeopleRow {
    Person person;
    std::optional<std::string> voice_channel;
};

// The people of the view model with their voice channels: those in a call first, then by
// presence (online, idle, do not disturb, offline), then by name (byte order); stable.
std::vector<PeopleRow> people_rows(const ChatState& app);

// The second line of a person's row: the call they are in, or their presence; then the
// fingerprint of the key their record is bound to (its first 8 digits), which two people can
// read to each other to tell that they see the same copies.
std::string person_status_line(const PeopleRow& row);

// Whether the right panel is drawn: open, or still sliding out.
bool right_panel_visible(const LayoutAndAnimation& layout);

// Whether an open thread fills the whole window (the compact layout with the panel visible); it
// then lies above the navigation and covers the conversation header.
bool thread_fills_window(const ChatState& app);

// Opens the thread of `msg` in the right panel. The panel's override is kept from before the first
// thread opened, so that close_thread gives the panel back as it was.
void open_thread_in_panel(ChatState& app, const std::string& msg);
// Closes the open thread (nothing when none is open) and its composer's focus; the right panel
// goes back to how it stood before the thread opened.
void close_thread(ChatState& app);

// The thread panel or the people panel at `right_panel_rect` (the scrim beneath it is the frame's).
void draw_right_panel(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context);

}  // namespace chat
