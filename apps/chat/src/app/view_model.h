// The window's snapshot of the chat, read from the document, and the lookups every view asks of
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/chat_action.h"
#include "actions/mentions.h"
#include "actions/resources.h"
#include "app/chat_state.h"
#include "automerge_doc/document.h"
#include "model/records.h"
#include "welm_ui/geometry.h"

namespace chat {

// Rebuilds every list and map of the snapshot, repairs the context workspace and the selected
// channel against it, loads the composers from the saved drafts and sets the input focus.
void refresh_view_model(ChatState& app, const automerge_doc::Document& doc);

// Every message of every channel of the snapshot, channel after channel in the order of
// `channels` (what search lists). Read from the document on first use (after a refresh, when the
// snapshot is not of the document as it is), then kept up to date by every refresh.
const std::vector<Message>& all_messages_of(ChatState& app, const automerge_doc::Document& doc);

// The channels of the selected workspace that are not archived, by order (stable).
std::vector<const Channel*> sorted_channel_refs(const ChatState& app);

// Whether one of the snapshot's workspaces has the id.
bool names_workspace(const ViewSnapshot& view, std::string_view id);
const Channel* lookup_channel(const ViewSnapshot& view, std::string_view id);
// Among the messages of the selected channel.
const Message* lookup_message(const ChatState& app, std::string_view id);

// The selected channel's number of root messages and the local user's read marker for it, as
// the last refresh read them, when the document has not changed since.
struct KnownReadState {
    std::uint64_t roots = 0;
    std::int64_t read_marker = 0;
};
std::optional<KnownReadState> known_read_state(const ChatState& app, const automerge_doc::Document& doc);
const Category* lookup_category(const ViewSnapshot& view, std::string_view id);
const Person* lookup_person(const ViewSnapshot& view, std::string_view id);
// The channel's call participants; empty when it has none.
const std::vector<CallParticipant>& voice_participants(const ViewSnapshot& view, std::string_view channel);

bool is_self_id(const Identity& identity, std::string_view id);
// Whether someone other than the local user is among `people`.
bool has_other_people(const ChatState& app);

// The kept display name, else the person's name, else the local user's name, else the id.
std::string display_name_lookup(const ChatState& app, std::string_view id);
// "You", a known name, or "Someone ({})" with up to four characters of the id.
std::string person_display_name(const ChatState& app, std::string_view id);

// "{channel}::t::{thread}" while a thread is open.
std::optional<std::string> thread_draft_key(const Selection& selection);
// The key under which the local user's draft of a composer (its key: the channel id, or the
// thread key above) is kept in the draft store: "{user}::{composer key}", as earlier versions
// kept it in the shared document (move_drafts_out).
std::string draft_key(const Identity& identity, std::string_view composer_key);

// RemoveReaction when the local user already chose the emoji on the message, else AddReaction.
ChatAction reaction_toggle_action(const ChatState& app, std::string_view message_id, std::string_view emoji);

// The host's rectangle for the floating surface when it has an area, else the window's.
welm_ui::Rect surface_host_rect(const ChatState& app);

// Gives keyboard focus to the one text input that should have it.
void sync_input_focus(ChatState& app);

// The people of the view model and the other kept names, sorted by name.
std::vector<MentionCandidate> mention_candidates(const ChatState& app);

// What the resource builders need of the app.
ResourceContext resource_context(const ChatState& app);

}  // namespace chat
