// Message writes, reactions, pins, drafts and the validation of a new message.
//
// Writers do nothing on a missing channel, message or list, and discard errors of single puts
// and deletes. A failure to create an object stops the writer with a DocInvariant naming it:
// "insert msg", "text", "rx", "rxentry", "mentions", "mention", "hist", "hrec", "att", or the
// ensure labels "put map", "put list", "put text". Whether a write changed the document is told
// by its heads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "doc/access.h"
#include "model/records.h"

namespace chat {

// The limits of a new message, in bytes, all inclusive.
inline constexpr std::size_t kMaxMessageIdBytes = 128;
inline constexpr std::size_t kMaxMessageTextBytes = 65'536;
inline constexpr std::size_t kMaxAttachmentNameBytes = 255;

// Whether insert_message may run for a new message: the channel exists; the id is 1 to 128
// bytes of A-Z, a-z, 0-9, '-', '_' and not used in any channel; the text is at most 65,536
// bytes; an attachment is within its limits; a parent, when given and found in the channel, is
// a root message.
bool validate_send_message(const Document& doc, std::string_view channel, std::string_view id,
                           std::size_t text_len, std::optional<std::string_view> parent,
                           const std::optional<Attachment>& attachment);

// 1 to 255 bytes of valid UTF-8 without control characters (below U+0020, U+007F to U+009F).
bool validate_attachment_name(std::string_view name);
// Exactly 64 hexadecimal digits, in either case.
bool validate_blob_id(std::string_view blob);

// Appends the message map to "messages"/<channel>, unless a message with `id` exists in any
// channel. Writes "id", "author", "ts", "parent", "edited", "text", "reactions", "mentions",
// "reference" (JSON text), "work" (write_agent_work), "history" and "attachment" in that
// order, the optional ones only when present; "channel" and "pinned" of the record are not
// stored.
DocStatus insert_message(Document& doc, std::string_view channel, std::string_view id,
                         const Message& message);

// Replaces the text by a minimal splice, keeping the previous text in "history" with `ts`, and
// sets "edited". An unchanged text writes nothing.
DocStatus edit_message_text(Document& doc, std::string_view channel, std::string_view id,
                            std::string_view text, std::int64_t ts);

// Removes the first message map of the channel with that id; its replies stay.
void delete_message(Document& doc, std::string_view channel, std::string_view id);

// The first entry of a reactions list with that emoji and user: (true, index); otherwise
// (false, the list's length).
std::pair<bool, std::size_t> find_reaction_entry(const Document& doc, const ObjId& reactions,
                                                 std::string_view emoji, std::string_view user);
// Adds the (emoji, user) entry unless it is there. A text that is not one emoji (is_emoji) writes
// nothing.
DocStatus add_reaction(Document& doc, std::string_view channel, std::string_view msg,
                       std::string_view emoji, std::string_view user);
// Removes the first (emoji, user) entry.
void remove_reaction(Document& doc, std::string_view channel, std::string_view msg,
                     std::string_view emoji, std::string_view user);

// Writes "pinned" only when it differs.
void set_pinned(Document& doc, std::string_view channel, std::string_view msg, bool pinned);

// The draft of a composer key becomes `text` (minimal splice); clearing leaves an empty text
// object in place.
DocStatus set_draft(Document& doc, std::string_view key, std::string_view text);
DocStatus clear_draft(Document& doc, std::string_view key);

}  // namespace chat
