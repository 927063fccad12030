#include "doc/readers.h"

#include <algorithm>
#include <limits>

#include "doc/agent_work.h"
#include "model/json_forms.h"

namespace chat {

namespace {

// Reads every map-valued key of `map` with `read_record`, in key order.
template <class Record, class ReadRecord>
std::vector<Record> read_collection(const Document& doc, const std::optional<ObjHandle>& map,
                                    ReadRecord read_record) {
    std::vector<Record> out;
    if (!map) return out;
    const std::vector<std::string> keys = doc.keys(*doc.id_of(*map));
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

std::optional<ObjHandle> root_map(const Document& doc, std::string_view key) {
    return get_map(doc, Document::root_handle(), key);
}

std::uint64_t non_negative(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Scratch space the message reader reuses from one message to the next.
struct Scratch {
    std::vector<std::pair<std::string_view, ValueRef>> fields;
    std::vector<ValueRef> elements;
};

// The maps among the elements of a list value (other elements, and a value that is not a list,
// give none), into `scratch`.
const std::vector<ValueRef>& elements_of(const Document& doc, const ValueRef& value,
                                         std::vector<ValueRef>& scratch) {
    scratch.clear();
    if (value.kind == ValueRef::Kind::Object && value.object.type == automerge_doc::ObjType::List) {
        doc.list_refs(value.object, scratch);
    }
    return scratch;
}

std::vector<EditHistoryEntry> read_history(const Document& doc, const ValueRef& list,
                                           std::vector<ValueRef>& scratch) {
    std::vector<EditHistoryEntry> out;
    for (const ValueRef& element : elements_of(doc, list, scratch)) {
        auto entry = map_of(element);
        if (!entry) continue;
        out.push_back({get_i64(doc, *entry, "ts"), get_str(doc, *entry, "text")});
    }
    return out;
}

// Entries grouped by emoji (first appearance), each user once; more users first, then by emoji.
std::vector<Reaction> read_reactions(const Document& doc, const ValueRef& list,
                                     std::vector<ValueRef>& scratch) {
    std::vector<Reaction> out;
    for (const ValueRef& element : elements_of(doc, list, scratch)) {
        auto entry = map_of(element);
        if (!entry) continue;
        const std::string_view emoji = get_str_view(doc, *entry, "emoji");
        if (emoji.empty()) continue;
        const std::string_view user = get_str_view(doc, *entry, "user");
        // Messages carry few distinct emojis: a linear search beats a map here.
        auto group = std::find_if(out.begin(), out.end(),
                                  [&](const Reaction& r) { return r.emoji == emoji; });
        if (group == out.end()) {
            out.push_back({std::string(emoji), {std::string(user)}});
        } else if (std::find(group->users.begin(), group->users.end(), user) ==
                   group->users.end()) {
            group->users.emplace_back(user);
        }
    }
    if (out.size() > 1) {
        std::stable_sort(out.begin(), out.end(), [](const Reaction& a, const Reaction& b) {
            if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
            return a.emoji < b.emoji;
        });
    }
    return out;
}

std::vector<Mention> read_mentions(const Document& doc, const ValueRef& list,
                                   std::vector<ValueRef>& scratch) {
    std::vector<Mention> out;
    for (const ValueRef& element : elements_of(doc, list, scratch)) {
        auto entry = map_of(element);
        if (!entry) continue;
        const std::string_view user = get_str_view(doc, *entry, "user");
        if (user.empty()) continue;
        out.push_back({std::string(user), non_negative(get_i64(doc, *entry, "start")),
                       non_negative(get_i64(doc, *entry, "len")), get_bool(doc, *entry, "agent")});
    }
    return out;
}

std::optional<Attachment> read_attachment(const Document& doc, const ValueRef& value) {
    auto map = map_of(value);
    if (!map) return std::nullopt;
    std::string_view blob = get_str_view(doc, *map, "blob");
    if (blob.empty()) blob = get_str_view(doc, *map, "path");  // older layout
    const std::string_view kind = get_str_view(doc, *map, "kind");
    const auto side = [&](std::string_view key) { return get_order(doc, *map, key); };
    const auto size = [&] { return static_cast<std::uint64_t>(get_i64(doc, *map, "size")); };
    if (kind == "image") {
        return ImageAttachment{get_str(doc, *map, "name"), std::string(blob), side("w"), side("h")};
    }
    if (kind == "video") {
        return VideoAttachment{get_str(doc, *map, "name"), std::string(blob), side("w"), side("h"),
                               size()};
    }
    if (kind == "file")
        return FileAttachment{get_str(doc, *map, "name"), std::string(blob), size()};
    return std::nullopt;
}

// The message's resource reference: the JSON text of a ResourceRef under "reference". A text
// that does not decode reads as none.
std::optional<ResourceRef> read_reference(const Document& doc, ObjHandle msg) {
    const std::string text = get_str(doc, msg, "reference");
    if (text.empty()) return std::nullopt;
    auto ref = decode_resource_ref(text);
    if (!ref) return std::nullopt;
    return std::move(*ref);
}

// The message's agent work record ("work").
std::optional<AgentWork> read_work(const Document& doc, ObjHandle msg) {
    const auto id = doc.id_of(msg);
    if (!id) return std::nullopt;
    return read_agent_work(doc, *id);
}

std::string text_of(const Document& doc, const ValueRef& value) {
    if (value.kind != ValueRef::Kind::Object || value.object.type != automerge_doc::ObjType::Text)
        return {};
    return std::string(doc.text_view(value.object));
}

// One pass over the message map's fields (the readers run every frame: one walk of the keys
// costs less than a lookup per key). Missing fields keep the record's defaults: "", 0, false,
// none.
Message read_message(const Document& doc, ObjHandle msg, std::string_view channel,
                     Scratch& scratch) {
    Message m;
    m.channel = std::string(channel);
    doc.map_refs(msg, scratch.fields);
    for (const auto& [key, value] : scratch.fields) {
        switch (key.empty() ? '\0' : key[0]) {
            case 'a':
                if (key == "author")
                    m.author = str_of(value);
                else if (key == "attachment")
                    m.attachment = read_attachment(doc, value);
                break;
            case 'e':
                if (key == "edited") m.edited = bool_of(value);
                break;
            case 'h':
                if (key == "history") m.history = read_history(doc, value, scratch.elements);
                break;
            case 'i':
                if (key == "id") m.id = str_of(value);
                break;
            case 'm':
                if (key == "mentions") m.mentions = read_mentions(doc, value, scratch.elements);
                break;
            case 'p':
                if (key == "parent") {
                    if (const std::string_view parent = str_of(value); !parent.empty())
                        m.parent = std::string(parent);
                } else if (key == "pinned") {
                    m.pinned = bool_of(value);
                }
                break;
            case 'r':
                if (key == "reactions") m.reactions = read_reactions(doc, value, scratch.elements);
                break;
            case 't':
                if (key == "text")
                    m.text = text_of(doc, value);
                else if (key == "ts")
                    m.ts = i64_of(value);
                break;
            default:
                break;
        }
    }
    m.reference = read_reference(doc, msg);
    m.work = read_work(doc, msg);
    return m;
}

std::optional<ObjHandle> message_list(const Document& doc, std::string_view channel) {
    auto messages = root_map(doc, "messages");
    if (!messages) return std::nullopt;
    return get_list(doc, *messages, channel);
}

// The maps of the channel's message list, in order.
std::vector<ObjHandle> message_maps(const Document& doc, std::string_view channel) {
    std::vector<ObjHandle> out;
    auto list = message_list(doc, channel);
    if (!list) return out;
    std::vector<ValueRef> elements;
    doc.list_refs(*list, elements);
    out.reserve(elements.size());
    for (const ValueRef& element : elements) {
        if (auto msg = map_of(element)) out.push_back(*msg);
    }
    return out;
}

std::optional<ObjHandle> find_message_handle(const Document& doc, std::string_view channel,
                                             std::string_view id) {
    for (ObjHandle msg : message_maps(doc, channel)) {
        if (get_str_view(doc, msg, "id") == id) return msg;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Person> read_users(const Document& doc) {
    return read_collection<Person>(doc, root_map(doc, "users"), read_person_record);
}

std::vector<Workspace> read_workspaces(const Document& doc) {
    auto out = read_collection<Workspace>(doc, root_map(doc, "workspaces"), read_workspace_record);
    sort_by_order(out);
    return out;
}

std::vector<Category> read_categories(const Document& doc) {
    auto out = read_collection<Category>(doc, root_map(doc, "categories"), read_category_record);
    sort_by_order(out);
    return out;
}

std::vector<Channel> read_channels(const Document& doc) {
    auto out = read_collection<Channel>(doc, root_map(doc, "channels"), read_channel_record);
    sort_by_order(out);
    return out;
}

std::vector<Message> read_messages(const Document& doc, std::string_view channel) {
    std::vector<Message> out;
    const std::vector<ObjHandle> maps = message_maps(doc, channel);
    out.reserve(maps.size());
    Scratch scratch;
    for (ObjHandle msg : maps) out.push_back(read_message(doc, msg, channel, scratch));
    return out;
}

std::vector<CallParticipant> read_call_participants(const Document& doc, std::string_view channel) {
    std::optional<ObjHandle> call;
    if (auto voice = root_map(doc, "voice")) call = get_map(doc, *voice, channel);
    auto out = read_collection<CallParticipant>(doc, call, read_participant_record);
    std::stable_sort(out.begin(), out.end(),
                     [](const CallParticipant& a, const CallParticipant& b) {
                         if (a.talking != b.talking) return a.talking;
                         return a.user < b.user;
                     });
    return out;
}

std::string read_draft(const Document& doc, std::string_view key) {
    auto drafts = root_map(doc, "drafts");
    if (!drafts) return {};
    return get_text(doc, *drafts, key);
}

std::int64_t read_count(const Document& doc, std::string_view channel, std::string_view user) {
    auto read = root_map(doc, "read");
    if (!read) return 0;
    auto markers = get_map(doc, *read, user);
    if (!markers) return 0;
    return get_i64(doc, *markers, channel);
}

std::size_t root_message_count(const Document& doc, std::string_view channel) {
    // Counts what read_messages would return without a parent, without building the records.
    std::size_t roots = 0;
    for (ObjHandle msg : message_maps(doc, channel))
        roots += get_str_view(doc, msg, "parent").empty();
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

bool is_seeded(const Document& doc) {
    return get_bool(doc, Document::root_handle(), "seeded");
}

std::optional<ObjId> find_message(const Document& doc, std::string_view channel,
                                  std::string_view id) {
    auto msg = find_message_handle(doc, channel, id);
    if (!msg) return std::nullopt;
    return doc.id_of(*msg);
}

bool find_message_anywhere(const Document& doc, std::string_view id) {
    auto messages = root_map(doc, "messages");
    if (!messages) return false;
    for (const std::string& channel : doc.keys(*doc.id_of(*messages))) {
        if (find_message_handle(doc, channel, id)) return true;
    }
    return false;
}

}  // namespace chat
