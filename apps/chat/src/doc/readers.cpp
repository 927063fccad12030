#include "doc/readers.h"

#include <algorithm>
#include <limits>

namespace chat {

namespace {

// Reads every map-valued key of `root`/<key> with `read_record`, in key order.
template <class Record, class ReadRecord>
std::vector<Record> read_collection(const Document& doc, const std::optional<ObjId>& map,
                                    ReadRecord read_record) {
    std::vector<Record> out;
    if (!map) return out;
    const std::vector<std::string> keys = doc.keys(*map);
    out.reserve(keys.size());
    for (const std::string& key : keys) {
        if (auto record = read_record(doc, *map, key)) out.push_back(std::move(*record));
    }
    return out;
}

template <class Record>
void sort_by_order(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.order < b.order; });
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::vector<EditHistoryEntry> read_history(const Document& doc, const ObjId& msg) {
    std::vector<EditHistoryEntry> out;
    auto list = get_list(doc, msg, "history");
    if (!list) return out;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = get_map_at(doc, *list, i);
        if (!entry) continue;
        out.push_back({get_i64(doc, *entry, "ts"), get_str(doc, *entry, "text")});
    }
    return out;
}

// Entries grouped by emoji (first appearance), each user once; more users first, then by emoji.
std::vector<Reaction> read_reactions(const Document& doc, const ObjId& msg) {
    std::vector<Reaction> out;
    auto list = get_list(doc, msg, "reactions");
    if (!list) return out;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = get_map_at(doc, *list, i);
        if (!entry) continue;
        std::string emoji = get_str(doc, *entry, "emoji");
        if (emoji.empty()) continue;
        std::string user = get_str(doc, *entry, "user");
        // Messages carry few distinct emojis: a linear search beats a map here.
        auto group = std::find_if(out.begin(), out.end(),
                                  [&](const Reaction& r) { return r.emoji == emoji; });
        if (group == out.end()) {
            out.push_back({std::move(emoji), {std::move(user)}});
        } else if (std::find(group->users.begin(), group->users.end(), user) == group->users.end()) {
            group->users.push_back(std::move(user));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Reaction& a, const Reaction& b) {
        if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
        return a.emoji < b.emoji;
    });
    return out;
}

std::vector<Mention> read_mentions(const Document& doc, const ObjId& msg) {
    std::vector<Mention> out;
    auto list = get_list(doc, msg, "mentions");
    if (!list) return out;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = get_map_at(doc, *list, i);
        if (!entry) continue;
        std::string user = get_str(doc, *entry, "user");
        if (user.empty()) continue;
        out.push_back({std::move(user), non_negative(get_i64(doc, *entry, "start")),
                       non_negative(get_i64(doc, *entry, "len")), get_bool(doc, *entry, "agent")});
    }
    return out;
}

std::optional<Attachment> read_attachment(const Document& doc, const ObjId& msg) {
    auto map = get_map(doc, msg, "attachment");
    if (!map) return std::nullopt;
    std::string blob = get_str(doc, *map, "blob");
    if (blob.empty()) blob = get_str(doc, *map, "path");  // older layout
    const std::string kind = get_str(doc, *map, "kind");
    const auto u32 = [&](std::string_view key) { return get_order(doc, *map, key); };
    const auto size = [&] { return static_cast<std::uint64_t>(get_i64(doc, *map, "size")); };
    if (kind == "image") {
        return ImageAttachment{get_str(doc, *map, "name"), std::move(blob), u32("w"), u32("h")};
    }
    if (kind == "video") {
        return VideoAttachment{get_str(doc, *map, "name"), std::move(blob), u32("w"), u32("h"), size()};
    }
    if (kind == "file") return FileAttachment{get_str(doc, *map, "name"), std::move(blob), size()};
    return std::nullopt;
}

// The message's resource reference. Stored as the JSON text of a ResourceRef under
// "reference"; until the record JSON codecs are in, a stored reference reads as none.
std::optional<ResourceRef> read_reference(const Document& doc, const ObjId& msg) {
    (void)doc;
    (void)msg;
    return std::nullopt;
}

// The message's agent work record ("work"). Until the agent work reader is in, none.
std::optional<AgentWork> read_work(const Document& doc, const ObjId& msg) {
    (void)doc;
    (void)msg;
    return std::nullopt;
}

Message read_message(const Document& doc, const ObjId& msg, std::string_view channel) {
    Message m;
    std::string parent = get_str(doc, msg, "parent");
    if (!parent.empty()) m.parent = std::move(parent);
    m.id = get_str(doc, msg, "id");
    m.channel = std::string(channel);
    m.author = get_str(doc, msg, "author");
    m.ts = get_i64(doc, msg, "ts");
    m.text = get_text(doc, msg, "text");
    m.edited = get_bool(doc, msg, "edited");
    m.history = read_history(doc, msg);
    m.reactions = read_reactions(doc, msg);
    m.mentions = read_mentions(doc, msg);
    m.reference = read_reference(doc, msg);
    m.attachment = read_attachment(doc, msg);
    m.work = read_work(doc, msg);
    m.pinned = get_bool(doc, msg, "pinned");
    return m;
}

std::optional<ObjId> message_list(const Document& doc, std::string_view channel) {
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return std::nullopt;
    return get_list(doc, *messages, channel);
}

}  // namespace

std::vector<Person> read_users(const Document& doc) {
    return read_collection<Person>(doc, get_map(doc, ObjId::root(), "users"), read_person_record);
}

std::vector<Workspace> read_workspaces(const Document& doc) {
    auto out = read_collection<Workspace>(doc, get_map(doc, ObjId::root(), "workspaces"),
                                          read_workspace_record);
    sort_by_order(out);
    return out;
}

std::vector<Category> read_categories(const Document& doc) {
    auto out = read_collection<Category>(doc, get_map(doc, ObjId::root(), "categories"),
                                         read_category_record);
    sort_by_order(out);
    return out;
}

std::vector<Channel> read_channels(const Document& doc) {
    auto out = read_collection<Channel>(doc, get_map(doc, ObjId::root(), "channels"),
                                        read_channel_record);
    sort_by_order(out);
    return out;
}

std::vector<Message> read_messages(const Document& doc, std::string_view channel) {
    std::vector<Message> out;
    auto list = message_list(doc, channel);
    if (!list) return out;
    const std::size_t n = doc.length(*list);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto msg = get_map_at(doc, *list, i)) out.push_back(read_message(doc, *msg, channel));
    }
    return out;
}

std::vector<CallParticipant> read_call_participants(const Document& doc, std::string_view channel) {
    std::optional<ObjId> call;
    if (auto voice = get_map(doc, ObjId::root(), "voice")) call = get_map(doc, *voice, channel);
    auto out = read_collection<CallParticipant>(doc, call, read_participant_record);
    std::stable_sort(out.begin(), out.end(), [](const CallParticipant& a, const CallParticipant& b) {
        if (a.talking != b.talking) return a.talking;
        return a.user < b.user;
    });
    return out;
}

std::string read_draft(const Document& doc, std::string_view key) {
    auto drafts = get_map(doc, ObjId::root(), "drafts");
    if (!drafts) return {};
    return get_text(doc, *drafts, key);
}

std::int64_t read_count(const Document& doc, std::string_view channel, std::string_view user) {
    auto read = get_map(doc, ObjId::root(), "read");
    if (!read) return 0;
    auto markers = get_map(doc, *read, user);
    if (!markers) return 0;
    return get_i64(doc, *markers, channel);
}

std::size_t root_message_count(const Document& doc, std::string_view channel) {
    // Counts what read_messages would return without a parent, without building the records.
    auto list = message_list(doc, channel);
    if (!list) return 0;
    std::size_t roots = 0;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
        auto msg = get_map_at(doc, *list, i);
        if (msg && get_str(doc, *msg, "parent").empty()) ++roots;
    }
    return roots;
}

std::uint64_t unread_count(const Document& doc, std::string_view channel, std::string_view user) {
    const std::uint64_t roots = root_message_count(doc, channel);
    const std::int64_t read = read_count(doc, channel, user);
    if (read >= 0) {
        const auto r = static_cast<std::uint64_t>(read);
        return roots > r ? roots - r : 0;
    }
    // A negative marker counts as that many extra unread messages (saturating).
    const std::uint64_t extra = static_cast<std::uint64_t>(-(read + 1)) + 1;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return roots > max - extra ? max : roots + extra;
}

bool is_seeded(const Document& doc) { return get_bool(doc, ObjId::root(), "seeded"); }

std::optional<ObjId> find_message(const Document& doc, std::string_view channel, std::string_view id) {
    auto list = message_list(doc, channel);
    if (!list) return std::nullopt;
    const std::size_t n = doc.length(*list);
    for (std::size_t i = 0; i < n; ++i) {
        auto msg = get_map_at(doc, *list, i);
        if (msg && get_str(doc, *msg, "id") == id) return msg;
    }
    return std::nullopt;
}

bool find_message_anywhere(const Document& doc, std::string_view id) {
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return false;
    for (const std::string& channel : doc.keys(*messages)) {
        auto list = get_list(doc, *messages, channel);
        if (!list) continue;
        const std::size_t n = doc.length(*list);
        for (std::size_t i = 0; i < n; ++i) {
            auto msg = get_map_at(doc, *list, i);
            if (msg && get_str(doc, *msg, "id") == id) return true;
        }
    }
    return false;
}

}  // namespace chat
