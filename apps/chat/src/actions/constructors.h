// Constructors of the chat actions the program builds itself, and the clock of the actions that
// resource handlers build. Texts are copied; lists and records are taken over.
//
// There is no constructor for SetAgentWork (it only arrives from outside), nor for
// SetScreenShare and SetCallTicket (built field by field). No constructor sets the reference of a
// SendMessage.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "actions/chat_action.h"
#include "model/records.h"

namespace chat {

ChatAction new_send_message(std::string_view channel, std::string_view id, std::string_view author,
                            std::int64_t ts, std::string_view text,
                            std::optional<std::string_view> parent,
                            std::optional<Attachment> attachment, std::vector<Mention> mentions);
ChatAction new_edit_message(std::string_view channel, std::string_view id, std::string_view text,
                            std::int64_t ts);
ChatAction new_delete_message(std::string_view channel, std::string_view id);
ChatAction new_add_reaction(std::string_view channel, std::string_view msg, std::string_view emoji,
                            std::string_view user);
ChatAction new_remove_reaction(std::string_view channel, std::string_view msg,
                               std::string_view emoji, std::string_view user);
ChatAction new_pin_message(std::string_view channel, std::string_view msg, bool pinned);
ChatAction new_create_channel(std::string_view workspace, std::string_view category,
                              std::string_view id, std::string_view name, ChannelKind kind);
ChatAction new_create_category(std::string_view workspace, std::string_view id,
                               std::string_view name);
ChatAction new_rename_category(std::string_view id, std::string_view name);
ChatAction new_delete_category(std::string_view id);
ChatAction new_set_category_collapsed(std::string_view id, bool collapsed);
ChatAction new_reorder_channel(std::string_view id, bool up);
ChatAction new_rename_channel(std::string_view id, std::string_view name);
ChatAction new_delete_channel(std::string_view id);
ChatAction new_archive_channel(std::string_view id, bool archived);
ChatAction new_mark_read(std::string_view channel, std::string_view user, std::int64_t count);
ChatAction new_join_call(std::string_view channel, std::string_view user);
ChatAction new_leave_call(std::string_view channel, std::string_view user);
// An unmuted participant counts as talking: talking = !muted.
ChatAction new_set_call_state(std::string_view channel, std::string_view user, bool muted,
                              bool deafened, bool audio_only);

// Whole Unix seconds from the system clock; 0 when the clock reads a time before 1970.
std::int64_t unix_now();
// unix_now for a given clock reading.
std::int64_t unix_now_at(std::chrono::system_clock::time_point now);

}  // namespace chat
