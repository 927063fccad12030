// Readers that turn the document into the chat's records. Every call walks the document again
// and returns fresh, owned records; none of them writes, fails or caches. Whatever is missing or
// of the wrong kind reads as absent: an empty list, "", 0, false or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/access.h"
#include "model/records.h"

namespace chat {

// In the key order of "users" (ascending by key bytes), not sorted further.
std::vector<Person> read_users(const Document& doc);
// Sorted by order, compared as unsigned 32-bit numbers; equal orders keep ascending id order.
std::vector<Workspace> read_workspaces(const Document& doc);
// Categories of all workspaces together, sorted like workspaces.
std::vector<Category> read_categories(const Document& doc);
// Channels of all workspaces together, sorted like workspaces.
std::vector<Channel> read_channels(const Document& doc);
// The channel's messages in list order, replies included.
std::vector<Message> read_messages(const Document& doc, std::string_view channel);
// read_messages in parts, for callers that keep what they read and read again only what
// changed: the channel's message maps in list order with their change stamps
// (Document::changed_at), and the record of one of them. read_messages of the channel is the
// record of each of its maps, in order.
struct MessageMap {
    ObjHandle map;
    std::uint32_t stamp = 0;
    bool operator==(const MessageMap&) const = default;
};
// `list` gets the channel's list when there is one (nothing when the channel has no list).
std::vector<MessageMap> message_maps(const Document& doc, std::string_view channel,
                                     std::optional<ObjHandle>& list);
Message read_message_map(const Document& doc, std::string_view channel, ObjHandle map);
// The same into `out`, a default record (for records read straight into their place).
void read_message_map(const Document& doc, std::string_view channel, ObjHandle map, Message& out);
// Of a message map, only whom its record names and whether it is a reply, without reading the
// rest: `author` is the record's author, `others` every user its mentions and its reactions name
// (read_message_map's record names the same users), and `reply` says whether its parent is
// set. The views point into the document; `out` is reused.
struct MessageNames {
    std::string_view author;
    bool reply = false;
    std::vector<std::string_view> others;
};
// Safe to call on several threads at once for different maps: it uses no read cache of the
// document (no text content, no list position), and must keep it so.
void read_message_names(const Document& doc, ObjHandle map, MessageNames& out);

// The channel's call: talking participants first, then by user id (byte-wise).
std::vector<CallParticipant> read_call_participants(const Document& doc, std::string_view channel);

// The draft of a composer key; "" when there is none.
std::string read_draft(const Document& doc, std::string_view key);
// The user's read marker for the channel; 0 when there is none.
std::int64_t read_count(const Document& doc, std::string_view channel, std::string_view user);
// Messages of the channel without a parent.
std::size_t root_message_count(const Document& doc, std::string_view channel);
// max(0, root_message_count - read_count).
std::uint64_t unread_count(const Document& doc, std::string_view channel, std::string_view user);
// unread_count from its two parts (a negative marker counts as that many more unread).
std::uint64_t unread_from(std::uint64_t roots, std::int64_t read_marker);
// Root "seeded"; false when absent.
bool is_seeded(const Document& doc);

// The first map of the channel's list whose "id" equals `id`.
std::optional<ObjId> find_message(const Document& doc, std::string_view channel,
                                  std::string_view id);
// Whether any channel's list holds a message with that id.
bool find_message_anywhere(const Document& doc, std::string_view id);

}  // namespace chat
