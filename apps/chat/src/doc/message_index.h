// Where each message id is: the message maps of every channel list under "messages", by id, and
// each channel's root messages and replies counted by their "parent".
//
// The index belongs to the last document it was asked about (one per thread) and is brought up
// to date with the document's change stamps before every answer: nothing is walked while
// nothing under "messages" changed, and a channel whose list changed is walked again, reading
// the ids and parents of only the messages that changed. The message writers report what they
// add, remove or change inside a message, so that their own writes need no walk at all; any
// other change (received changes, other writers) is found by the walk. Answers are always those
// of a scan of the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automerge_doc/document.h"
#include "doc/access.h"

namespace chat::message_index {

// The first map of the channel's list whose "id" equals `id`.
std::optional<ObjHandle> find(const Document& doc, std::string_view channel, std::string_view id);
// Whether any channel's list holds a map whose "id" equals `id`.
bool contains(const Document& doc, std::string_view id);
// The first map of the channel's list whose "id" equals `id`, with its index in the list.
struct Located {
    ObjHandle list;
    ObjHandle map;
    std::size_t position = 0;
};
std::optional<Located> locate(const Document& doc, std::string_view channel, std::string_view id);

// Counted as messages are indexed, so that a count costs what it counts: the maps of the
// channel's list whose "parent" is empty or not a string (its root messages), and those whose
// "parent" is `id` (the replies of message `id`; none for an empty id).
std::size_t root_count(const Document& doc, std::string_view channel);
std::size_t reply_count(const Document& doc, std::string_view channel, std::string_view id);
// The replies of message `id` in list order, with their places.
std::vector<Located> replies(const Document& doc, std::string_view channel, std::string_view id);

// ---- what the message writers changed ----

// A change one of the message writers made: a map appended to a channel's list, a map deleted
// from it, or the inside of one map changed (not its "id").
struct MessageChange {
    enum class Kind : std::uint8_t { Appended, Deleted, Changed };
    Kind kind = Kind::Changed;
    std::string channel;
    ObjHandle map;
};

// The writers' changes since the document's "messages" map had the change stamp `stamp`
// (Document::changed_at), oldest first; none when anything else changed the messages since
// (received changes, other writes) or the changes go back further than the few kept.
std::optional<std::vector<MessageChange>> changes_since(const Document& doc, std::uint32_t stamp);

// Made by a message writer once it found what it changes (the index was up to date then), and
// told what the write did; reports it to the index and the log when it goes out of scope. A
// writer that tells nothing changed the inside of the map given at the start, if anything.
class MessageWrite {
  public:
    MessageWrite(const Document& doc, std::string_view channel,
                 std::optional<ObjHandle> map = std::nullopt);
    MessageWrite(const MessageWrite&) = delete;
    MessageWrite& operator=(const MessageWrite&) = delete;
    ~MessageWrite();

    // `map` was appended to the channel's list `list`.
    void appended(const ObjId& list, const ObjId& map);
    // The element at `position` of the channel's list, the map `map`, was deleted.
    void deleted(std::size_t position, ObjHandle map);

  private:
    const Document& doc_;
    std::string_view channel_;
    automerge_doc::Revision before_;
    std::optional<ObjHandle> messages_;  // the "messages" map and its stamp before the write
    std::uint32_t messages_stamp_ = 0;
    MessageChange::Kind kind_ = MessageChange::Kind::Changed;
    std::optional<ObjHandle> list_;
    std::optional<ObjHandle> map_;
    std::size_t position_ = 0;
};

}  // namespace chat::message_index
