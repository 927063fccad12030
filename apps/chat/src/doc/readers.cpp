/*
 * Turns the document into the model records the interface shows: users, workspaces, categories,
 * channels, messages, call participants, drafts, read markers and unread counts. Keyed collections
 * under root maps go through read_collection with a per-record map reader, then are ordered by
 * "order" or other keys. A message map is read in one pass over its fields by read_message, which
 * switches on the key's first letter and hands lists and objects to the history, reactions,
 * mentions, attachment, reference and agent-work readers. Elements that are not maps, and values
 * of the wrong kind, are skipped or leave the record's defaults. Message lookups and root counts
 * go through message_index instead of scanning lists.
 */
#include "doc/readers.h"

#include <algorithm>
#include <limits>

#include "doc/agent_work.h"
#include "doc/message_index.h"
#include "model/emoji.h"
#include "model/json_forms.h"

namespace chat {

namespace {

using automerge_doc::ObjType;

// Reads every map-valued key of `map` with `read_map`, in key order.
template <class Record, class ReadMap>
std::vector<Record> read_collection(const Document& doc, const std::optional<ObjHandle>& map,
                                    ReadMap read_map) {
    // A missing map gives an empty vector. Values that are not maps are skipped, and each record
    // reader also receives the field's key.
    std::vector<Record> out;
    if (!map) return out;
    out.reserve(doc.length(*map));
    doc.for_each_field(*map, [&](std::string_view key, const ValueRef& value) {
        if (auto record = map_of(value)) out.push_back(read_map(doc, *record, key));
    });
    return out;
}

// The sort is stable, so records with equal order keep the key order read_collection produced.
template <class Record>
void sort_by_order(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.order < b.order; });
}

std::optional<ObjHandle> root_map(const Document& doc, std::string_view key) {
    return get_map(doc, Document::root_handle(), key);
}

// Clamps negative stored values: -5 reads as 0.
std::uint64_t non_negative(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Calls f(map) for each map among the elements of a list value (other elements, and a value
// that is not a list, give none). `out`, which collects what f makes, gets room for the first
// few first (these lists are empty or short: one allocation, not a few).
template <class Out, class F>
void for_each_map_element(const Document& doc, const ValueRef& value, Out& out, F&& f) {
    if (value.kind != ValueRef::Kind::Object || value.object.type != ObjType::List) return;
    const std::size_t n = doc.length(value.object);
    // Returning early spares the reserve for an empty list.
    if (n == 0) return;
    // Reactions group by emoji: a long list seldom needs as many groups as elements.
    out.reserve(std::min<std::size_t>(n, 8));
    doc.for_each_element(value.object, [&](const ValueRef& element) {
        if (auto map = map_of(element)) f(*map);
    });
}

// Each map element gives one entry, even without "ts" or "text", which then keep their defaults.
void read_history(const Document& doc, const ValueRef& list, std::vector<EditHistoryEntry>& out) {
    for_each_map_element(doc, list, out, [&](ObjHandle map) {
        EditHistoryEntry& entry = out.emplace_back();
        doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
            if (key_is(key, "ts")) {
                entry.ts = i64_of(value);
            } else if (key_is(key, "text")) {
                entry.text = str_of(value);
            }
        });
    });
}

// Entries grouped by emoji (first appearance), each user once; more users first, then by emoji.
// Entries whose text is not one emoji are skipped.
void read_reactions(const Document& doc, const ValueRef& list, std::vector<Reaction>& out) {
    for_each_map_element(doc, list, out, [&](ObjHandle map) {
        std::string_view emoji;
        std::string_view user;
        doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
            if (key_is(key, "emoji")) {
                emoji = str_of(value);
            } else if (key_is(key, "user")) {
                user = str_of(value);
            }
        });
        // An entry without an emoji is dropped; an empty user is kept.
        if (emoji.empty()) return;
        // Messages carry few distinct emojis: a linear search beats a map here.
        auto group = std::find_if(out.begin(), out.end(),
                                  [&](const Reaction& r) { return r.emoji == emoji; });
        // is_emoji is checked only when a group is first opened; later entries with the same text
        // join the group without a check.
        if (group == out.end()) {
            // A reaction that is not one emoji (a peer's writer let it through) is not shown.
            if (!is_emoji(emoji)) return;
            Reaction& added = out.emplace_back();
            added.emoji = emoji;
            added.users.emplace_back(user);
        } else if (std::find(group->users.begin(), group->users.end(), user) ==
                   group->users.end()) {
            group->users.emplace_back(user);
        }
    });
    // More users first, then byte order of the emoji. Groups with 2 and 3 users put the 3-user
    // group first.
    const auto before = [](const Reaction& a, const Reaction& b) {
        if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
        return a.emoji < b.emoji;
    };
    // A stable insertion sort: a message has a handful of groups, and std::stable_sort would
    // allocate a buffer for them.
    for (std::size_t i = 1; i < out.size(); ++i) {
        // An element already in place costs one comparison.
        if (!before(out[i], out[i - 1])) continue;
        Reaction moving = std::move(out[i]);
        std::size_t j = i;
        for (; j > 0 && before(moving, out[j - 1]); --j) out[j] = std::move(out[j - 1]);
        out[j] = std::move(moving);
    }
}

void read_mentions(const Document& doc, const ValueRef& list, std::vector<Mention>& out) {
    for_each_map_element(doc, list, out, [&](ObjHandle map) {
        Mention m;
        std::string_view user;
        doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
            if (key_is(key, "user")) {
                user = str_of(value);
            } else if (key_is(key, "start")) {
                m.start = non_negative(i64_of(value));
            } else if (key_is(key, "len")) {
                m.len = non_negative(i64_of(value));
            } else if (key_is(key, "agent")) {
                m.is_agent = bool_of(value);
            }
        });
        // A mention without a user is dropped; start and len never go below 0.
        if (user.empty()) return;
        m.user = user;
        out.push_back(std::move(m));
    });
}

// "path" is an older layout and is used only when "blob" is empty. Name and blob are not validated
// here. A missing or unknown "kind" gives no attachment.
std::optional<Attachment> read_attachment(const Document& doc, const ValueRef& value) {
    auto map = map_of(value);
    if (!map) return std::nullopt;
    std::string_view blob;
    std::string_view path;  // older layout
    std::string_view kind;
    std::string_view name;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint64_t size = 0;
    doc.for_each_field(*map, [&](std::string_view key, const ValueRef& v) {
        if (key_is(key, "blob")) {
            blob = str_of(v);
        } else if (key_is(key, "path")) {
            path = str_of(v);
        } else if (key_is(key, "kind")) {
            kind = str_of(v);
        } else if (key_is(key, "name")) {
            name = str_of(v);
        } else if (key_is(key, "w")) {
            w = order_of(v);
        } else if (key_is(key, "h")) {
            h = order_of(v);
        } else if (key_is(key, "size")) {
            size = static_cast<std::uint64_t>(i64_of(v));
        }
    });
    if (blob.empty()) blob = path;
    if (kind == "image") return ImageAttachment{std::string(name), std::string(blob), w, h};
    if (kind == "video") return VideoAttachment{std::string(name), std::string(blob), w, h, size};
    if (kind == "file") return FileAttachment{std::string(name), std::string(blob), size};
    return std::nullopt;
}

// The message's resource reference: the JSON text of a ResourceRef under "reference". A text
// that does not decode reads as none.
std::optional<ResourceRef> read_reference(const ValueRef& value) {
    const std::string_view text = str_of(value);
    if (text.empty()) return std::nullopt;
    auto ref = decode_resource_ref(text);
    if (!ref) return std::nullopt;
    return std::move(*ref);
}

// One pass over the message map's fields (the readers run every frame: one walk of the keys
// costs less than a lookup per key), into `m`, which holds the record's defaults: "", 0,
// false, none.
void read_message(const Document& doc, ObjHandle msg, std::string_view channel, Message& m) {
    // The channel is not stored in the map, so it comes from the argument.
    m.channel = channel;
    doc.for_each_field(msg, [&](std::string_view key, const ValueRef& value) {
        // The first letter only picks a case; each case still compares the whole key, so "avatar"
        // matches nothing.
        switch (key.empty() ? '\0' : key[0]) {
            case 'a':
                if (key_is(key, "author"))
                    m.author = str_of(value);
                else if (key_is(key, "attachment"))
                    m.attachment = read_attachment(doc, value);
                break;
            case 'e':
                if (key_is(key, "edited")) m.edited = bool_of(value);
                break;
            case 'h':
                if (key_is(key, "history")) read_history(doc, value, m.history);
                break;
            case 'i':
                if (key_is(key, "id")) m.id = str_of(value);
                break;
            case 'm':
                if (key_is(key, "mentions")) read_mentions(doc, value, m.mentions);
                break;
            case 'p':
                // The empty string written for a root message reads as no parent.
                if (key_is(key, "parent")) {
                    if (const std::string_view parent = str_of(value); !parent.empty())
                        m.parent.emplace(parent);
                } else if (key_is(key, "pinned")) {
                    m.pinned = bool_of(value);
                }
                break;
            case 'r':
                if (key_is(key, "reactions"))
                    read_reactions(doc, value, m.reactions);
                else if (key_is(key, "reference"))
                    m.reference = read_reference(value);
                break;
            case 't':
                if (key_is(key, "text")) {
                    // A "text" that is not a text object leaves the default.
                    if (value.kind == ValueRef::Kind::Object && value.object.type == ObjType::Text)
                        m.text = doc.text_view(value.object);
                } else if (key_is(key, "ts")) {
                    m.ts = i64_of(value);
                }
                break;
            case 'w':
                if (key_is(key, "work")) m.work = read_agent_work_value(doc, value);
                break;
            default:
                break;
        }
    });
}

// A missing "messages" map or channel list gives none.
std::optional<ObjHandle> message_list(const Document& doc, std::string_view channel) {
    auto messages = root_map(doc, "messages");
    if (!messages) return std::nullopt;
    return get_list(doc, *messages, channel);
}

}  // namespace

// Users are not sorted; they keep read_collection's key order.
std::vector<Person> read_users(const Document& doc) {
    return read_collection<Person>(doc, root_map(doc, "users"), read_person_map);
}

std::vector<Workspace> read_workspaces(const Document& doc) {
    auto out = read_collection<Workspace>(doc, root_map(doc, "workspaces"), read_workspace_map);
    sort_by_order(out);
    return out;
}

std::vector<Category> read_categories(const Document& doc) {
    auto out = read_collection<Category>(doc, root_map(doc, "categories"), read_category_map);
    sort_by_order(out);
    return out;
}

std::vector<Channel> read_channels(const Document& doc) {
    auto out = read_collection<Channel>(doc, root_map(doc, "channels"), read_channel_map);
    sort_by_order(out);
    return out;
}

// Records keep list order; each one is filled in place after emplace_back, and elements that are
// not maps are skipped.
std::vector<Message> read_messages(const Document& doc, std::string_view channel) {
    std::vector<Message> out;
    auto list = message_list(doc, channel);
    if (!list) return out;
    out.reserve(doc.length(*list));
    doc.for_each_element(*list, [&](const ValueRef& element) {
        if (auto msg = map_of(element)) read_message(doc, *msg, channel, out.emplace_back());
    });
    return out;
}

// `list` is always assigned, to none when the channel has no list. Each map is paired with
// doc.changed_at for that map.
std::vector<MessageMap> message_maps(const Document& doc, std::string_view channel,
                                     std::optional<ObjHandle>& list) {
    std::vector<MessageMap> out;
    list = message_list(doc, channel);
    if (!list) return out;
    out.reserve(doc.length(*list));
    doc.for_each_element(*list, [&](const ValueRef& element) {
        if (auto msg = map_of(element)) out.push_back(MessageMap{*msg, doc.changed_at(*msg)});
    });
    return out;
}

Message read_message_map(const Document& doc, std::string_view channel, ObjHandle map) {
    Message m;
    read_message(doc, map, channel, m);
    return m;
}

// read_message sets only the fields it finds and appends to history, mentions and reactions, so
// `out` should start with the record's defaults.
void read_message_map(const Document& doc, std::string_view channel, ObjHandle map, Message& out) {
    read_message(doc, map, channel, out);
}

// `out` is reset first so it can be reused. others collects the users of mentions (which need a
// non-empty user) and of reaction entries (which need a non-empty emoji); a user who has several
// reaction entries appears once per entry.
void read_message_names(const Document& doc, ObjHandle map, MessageNames& out) {
    out.author = {};
    out.reply = false;
    out.others.clear();
    // The users of the list's maps under `user`, of those that have a non-empty `required` too
    // (the mentions' and reactions' readers drop the others).
    const auto users_of = [&](const ValueRef& list, std::string_view required) {
        if (list.kind != ValueRef::Kind::Object || list.object.type != ObjType::List) return;
        doc.for_each_element(list.object, [&](const ValueRef& element) {
            const std::optional<ObjHandle> entry = map_of(element);
            if (!entry) return;
            std::string_view user;
            bool has_required = false;
            doc.for_each_field(*entry, [&](std::string_view key, const ValueRef& value) {
                if (key == "user") {
                    user = str_of(value);
                    // For mentions the user field is itself the required one.
                    if (required == "user") has_required = !user.empty();
                } else if (key == required) {
                    has_required = !str_of(value).empty();
                }
            });
            if (has_required) out.others.push_back(user);
        });
    };
    doc.for_each_field(map, [&](std::string_view key, const ValueRef& value) {
        if (key_is(key, "author")) {
            out.author = str_of(value);
        } else if (key_is(key, "parent")) {
            out.reply = !str_of(value).empty();
        } else if (key_is(key, "mentions")) {
            users_of(value, "user");
        } else if (key_is(key, "reactions")) {
            users_of(value, "emoji");
        }
    });
}

// A missing "voice" map or channel map gives an empty list. Talking participants come first, then
// participants sort by user.
std::vector<CallParticipant> read_call_participants(const Document& doc, std::string_view channel) {
    std::optional<ObjHandle> call;
    if (auto voice = root_map(doc, "voice")) call = get_map(doc, *voice, channel);
    auto out = read_collection<CallParticipant>(doc, call, read_participant_map);
    std::stable_sort(out.begin(), out.end(),
                     [](const CallParticipant& a, const CallParticipant& b) {
                         if (a.talking != b.talking) return a.talking;
                         return a.user < b.user;
                     });
    return out;
}

// A missing "drafts" map or key reads as an empty text.
std::string read_draft(const Document& doc, std::string_view key) {
    auto drafts = root_map(doc, "drafts");
    if (!drafts) return {};
    return get_text(doc, *drafts, key);
}

// Markers live at "read"/<user>/<channel>; any missing step reads as 0.
std::int64_t read_count(const Document& doc, std::string_view channel, std::string_view user) {
    auto read = root_map(doc, "read");
    if (!read) return 0;
    auto markers = get_map(doc, *read, user);
    if (!markers) return 0;
    return get_i64(doc, *markers, channel);
}

std::size_t root_message_count(const Document& doc, std::string_view channel) {
    // What read_messages would return without a parent, as the index of messages counts it.
    return message_index::root_count(doc, channel);
}

std::uint64_t unread_count(const Document& doc, std::string_view channel, std::string_view user) {
    return unread_from(root_message_count(doc, channel), read_count(doc, channel, user));
}

// Examples: 10 roots and read 4 gives 6; read 12 gives 0 rather than wrapping.
std::uint64_t unread_from(std::uint64_t roots, std::int64_t read) {
    if (read >= 0) {
        const auto r = static_cast<std::uint64_t>(read);
        return roots > r ? roots - r : 0;
    }
    // A negative marker counts as that many extra unread messages (saturating).
    const std::uint64_t extra = static_cast<std::uint64_t>(-(read + 1)) + 1;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates at the maximum instead of wrapping.
    return roots > max - extra ? max : roots + extra;
}

bool is_seeded(const Document& doc) {
    return get_bool(doc, Document::root_handle(), "seeded");
}

// Both answer from the index of message ids (doc/message_index.h), which gives what a scan of
// the lists would.
std::optional<ObjId> find_message(const Document& doc, std::string_view channel,
                                  std::string_view id) {
    // The index gives a handle, and id_of converts it to the ObjId the writers use; an unknown id
    // gives none.
    auto msg = message_index::find(doc, channel, id);
    if (!msg) return std::nullopt;
    return doc.id_of(*msg);
}

bool find_message_anywhere(const Document& doc, std::string_view id) {
    return message_index::contains(doc, id);
}

}  // namespace chat
