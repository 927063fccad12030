// Bounds on the texts an action carries. Actions also come from outside the program, so every
// text one writes into the document (or uses to find what it changes) has a largest size; an
// action over a bound is refused as a whole before anything is written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "actions/chat_action.h"

namespace chat {

// Largest sizes in bytes, inclusive. Ids (channels, messages, users, workspaces, categories,
// agent steps) as message ids; message texts, edits and the longer texts of agent work as the
// message text; a blob id is 64 hexadecimal digits; a call ticket is the JSON text of an endpoint
// address with its list of addresses.
inline constexpr std::size_t kMaxActionIdBytes = 128;
inline constexpr std::size_t kMaxActionNameBytes = 256;
inline constexpr std::size_t kMaxEmojiBytes = 64;
inline constexpr std::size_t kMaxBlobIdBytes = 64;
inline constexpr std::size_t kMaxTicketBytes = 8'192;

// The first text of the action, in field order, that is over its bound, worded
// "{field} exceeds {limit} bytes" ("text exceeds 65536 bytes", "mentions.user exceeds 128
// bytes"); none when every text is within its bound.
std::optional<std::string> oversized_action_text(const ChatAction& action);

}  // namespace chat
