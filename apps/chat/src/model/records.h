// The chat's plain records. Readers build them fresh from the document on every call; they hold
// no reference into it, and copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/agent_work.h"
#include "model/boxed.h"

namespace chat {

struct Workspace {
    std::string id;
    std::string name;
    std::string glyph;
    std::int64_t color_idx = 0;
    std::uint32_t order = 0;

    bool operator==(const Workspace&) const = default;
};

struct Category {
    std::string id;
    std::string workspace;
    std::string name;
    std::uint32_t order = 0;
    bool collapsed = false;

    bool operator==(const Category&) const = default;
};

enum class ChannelKind : std::uint8_t { Text, Voice };

struct Channel {
    std::string id;
    std::string workspace;
    std::string category;  // empty: no category
    std::string name;
    std::string topic;
    ChannelKind kind = ChannelKind::Text;
    std::uint32_t order = 0;
    std::uint32_t unread = 0;  // filled by the view model; readers leave 0
    bool archived = false;

    bool operator==(const Channel&) const = default;
};

struct Reaction {
    std::string emoji;
    std::vector<std::string> users;  // each at most once, in document order

    bool operator==(const Reaction&) const = default;
};

struct EditHistoryEntry {
    std::int64_t ts = 0;  // time of the edit that replaced `text`
    std::string text;     // the text before that edit

    bool operator==(const EditHistoryEntry&) const = default;
};

struct Mention {
    std::string user;
    std::uint64_t start = 0;  // byte offset in the UTF-8 message text
    std::uint64_t len = 0;    // length in bytes
    bool is_agent = false;

    bool operator==(const Mention&) const = default;
};

enum class SpanUnit : std::uint8_t { Chars, Bytes };

struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    SpanUnit unit = SpanUnit::Chars;

    bool operator==(const Span&) const = default;
};

struct ResourceRef {
    std::string kind;
    std::string id;
    std::string label;
    std::optional<Span> span;

    bool operator==(const ResourceRef&) const = default;
};

struct ImageAttachment {
    std::string name;
    std::string blob;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    bool operator==(const ImageAttachment&) const = default;
};

struct VideoAttachment {
    std::string name;
    std::string blob;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint64_t size = 0;

    bool operator==(const VideoAttachment&) const = default;
};

struct FileAttachment {
    std::string name;
    std::string blob;
    std::uint64_t size = 0;

    bool operator==(const FileAttachment&) const = default;
};

// One file shared in a message: exactly one of the three kinds.
using Attachment = std::variant<ImageAttachment, VideoAttachment, FileAttachment>;

// The name and blob every attachment kind carries.
const std::string& attachment_name(const Attachment& a);
const std::string& attachment_blob(const Attachment& a);

struct Message {
    std::string id;
    std::string channel;  // the channel whose list holds the message; not stored in the message
    std::string author;
    std::int64_t ts = 0;
    std::optional<std::string> parent;  // root id for thread replies
    std::string text;
    bool edited = false;
    bool pinned = false;
    std::vector<Reaction> reactions;
    std::vector<Mention> mentions;
    // The rarely set, large parts are kept on the heap: a long history of records stays small.
    Boxed<ResourceRef> reference;
    Boxed<AgentWork> work;
    std::vector<EditHistoryEntry> history;  // oldest first
    Boxed<Attachment> attachment;

    bool operator==(const Message&) const = default;
};

enum class Presence : std::uint8_t { Online = 0, Idle = 1, Dnd = 2, Offline = 3 };

struct Person {
    std::string id;
    std::string name;
    std::string initials;
    std::int64_t color_idx = 0;
    Presence status = Presence::Online;
    bool agent = false;
    // The public key of the copy the record is bound to, as 64 hex digits; empty for a record
    // that is bound to none.
    std::string key;

    bool operator==(const Person&) const = default;
};

struct CallParticipant {
    std::string user;
    std::string ticket;  // empty until published
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;
    bool sharing = false;

    bool operator==(const CallParticipant&) const = default;
};

// "online", "idle", "dnd", "offline".
std::string_view presence_name(Presence p);
// Exact, case-sensitive; anything unknown (the empty text too) is Online.
Presence parse_presence(std::string_view text);
// Voice exactly for "voice"; everything else is Text.
ChannelKind parse_channel_kind(std::string_view text);
// The stored form: "text" / "voice".
std::string_view channel_kind_name(ChannelKind kind);

}  // namespace chat
