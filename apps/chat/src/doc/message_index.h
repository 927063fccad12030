// Where each message id is: the message maps of every channel list under "messages", by id.
//
// The index belongs to the last document it was asked about (one per thread) and is brought up
// to date with the document's change stamps before every answer: nothing is walked while
// nothing under "messages" changed, and a channel whose list changed is walked again, reading
// the ids of only the messages that changed. The message writers report what they add, remove
// or change inside a message, so that their own writes need no walk at all; any other change
// (received changes, other writers) is found by the walk. Answers are always those of a scan of
// the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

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

// ---- reports of the message writers. Each takes the document's revision from just before the
// write (the writer looked the message up first, so the index was up to date then); a report
// for any other starting point is ignored and the next use walks what changed. ----

// `map` was appended to the channel's list `list`.
void note_appended(const Document& doc, automerge_doc::Revision before, std::string_view channel,
                   const ObjId& list, const ObjId& map);
// The element at `position` of the channel's list was deleted.
void note_deleted(const Document& doc, automerge_doc::Revision before, std::string_view channel,
                  std::size_t position);
// Only the inside of one message map of the channel changed, not its "id".
void note_changed_inside(const Document& doc, automerge_doc::Revision before,
                         std::string_view channel);

// Reports note_changed_inside when it goes out of scope: made by a writer right after it looked
// up the one message it changes.
class InsideOneMessage {
  public:
    InsideOneMessage(const Document& doc, std::string_view channel)
        : doc_(doc), channel_(channel), before_(doc.revision()) {}
    InsideOneMessage(const InsideOneMessage&) = delete;
    InsideOneMessage& operator=(const InsideOneMessage&) = delete;
    ~InsideOneMessage() { note_changed_inside(doc_, before_, channel_); }

  private:
    const Document& doc_;
    std::string_view channel_;
    automerge_doc::Revision before_;
};

}  // namespace chat::message_index
