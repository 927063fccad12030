// What refresh_view_model keeps between refreshes, so that a refresh reads only what changed in
// the document since the last one (nothing at all when the document did not change), and what
// the lookups keep to answer without a scan. Only the view model's own code uses these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automerge_doc/document.h"
#include "doc/readers.h"

namespace chat {

// Lets the maps keyed by text be searched with a string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The ids the records name, each under a number of its own for as long as the cache lasts.
struct NameTable {
    std::deque<std::string> ids;  // by number; a deque keeps the keys below in place
    std::unordered_map<std::string_view, std::uint32_t> numbers;

    std::uint32_t number(std::string_view id) {
        if (const auto it = numbers.find(id); it != numbers.end()) return it->second;
        const auto n = static_cast<std::uint32_t>(ids.size());
        numbers.emplace(ids.emplace_back(id), n);
        return n;
    }
};

// What the refresh keeps of one record without keeping the record: whether it is a thread
// root, and the ids it names (author, mentioned users, reacting users) by number.
struct RecordNames {
    bool root = false;
    std::uint32_t author = 0;
    std::vector<std::uint32_t> others;
};

// One channel's messages: the maps its records are read from, with their change stamps, and
// what the refresh derives from the records. `all_messages`, once read, holds the records of
// the segments end to end.
struct ChannelSegment {
    std::string channel;
    std::optional<automerge_doc::ObjHandle> list;
    std::uint32_t list_stamp = 0;
    std::vector<MessageMap> maps;    // one per record, in order
    std::vector<RecordNames> names;  // one per record, in order
    std::size_t roots = 0;           // records without a parent
    // The ids the records name, by number, with how often.
    std::unordered_map<std::uint32_t, std::uint32_t> named;
};

struct ViewModelCache {
    // The document as of the last refresh; the cache is empty while `read` is false.
    bool read = false;
    automerge_doc::Revision revision;
    std::optional<automerge_doc::ObjHandle> messages_map;
    std::uint32_t messages_stamp = 0;
    // In the order of `channels`.
    std::vector<ChannelSegment> segments;
    NameTable names;
    // Whether `all_messages` was read (only search needs it: it is read on its first use and
    // kept up to date from then on), and it and `messages` as the refresh left them (a list
    // changed elsewhere is read again in full).
    bool all_read = false;
    const void* all_data = nullptr;
    std::size_t all_size = 0;
    std::string messages_channel;
    const void* messages_data = nullptr;
    std::size_t messages_size = 0;
    // The local user's read marker of each segment's channel.
    std::string read_user;
    std::vector<std::int64_t> read_counts;
    // Inputs of the parts read besides the messages.
    std::string voice_workspace;

    // Moves on whenever the refresh changes `messages` (the views that lay it out follow it).
    std::uint64_t messages_version = 0;
    // How the latest versions came about from the one before, oldest first: kept records in
    // their places, some read again, new ones after them. A version that replaced the list
    // wholesale leaves none of the earlier ones here.
    struct MessagesPatch {
        std::uint64_t version = 0;
        std::size_t old_size = 0;
        std::vector<std::size_t> reread;
    };
    std::deque<MessagesPatch> patches;

    // The per-frame sync's seeding and local user step: the document right after it last ran,
    // and for which user. A document still there needs nothing of that step.
    std::optional<automerge_doc::Revision> seeded_at;
    std::string seeded_for;
};

// Where each message of `messages` is, by id (the first of equal ids), for lookup_message.
struct MessageLookup {
    std::uint64_t version = 0;
    const void* data = nullptr;
    std::size_t size = 0;
    bool built = false;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index;
};

}  // namespace chat
