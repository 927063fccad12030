/*
 * Writes the chat's structural records into the document. Each workspace, category, channel and
 * user is a map keyed by its id under a root collection ("workspaces", "categories", "channels",
 * "users"). A voice channel also owns a map under "voice", a channel owns a list under "messages",
 * and read markers are kept per user under "read". Writers reach a record through record_map,
 * which creates the collection and the record on demand; operations on existing records go through
 * existing_record, which creates nothing. Orders are derived by reading the current channels or
 * categories first, so creates and moves read before they write.
 */
#include "doc/structure.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "doc/readers.h"
#include "hex/hex.h"

namespace chat {

namespace {

// Every field write in this file passes here; a failed put is dropped and the following puts of
// the same record still run.
void put(Document& doc, const ObjId& map, std::string_view key, automerge_doc::Scalar value) {
    (void)doc.put(map, key, std::move(value));
}

void put_str(Document& doc, const ObjId& map, std::string_view key, std::string_view value) {
    put(doc, map, key, std::string(value));
}

// Widened to int64 before storing, so the whole unsigned range stays non-negative: 4294967295 is
// stored as 4294967295, not as -1.
void put_order(Document& doc, const ObjId& map, std::string_view key, std::uint32_t order) {
    put(doc, map, key, std::int64_t{order});
}

// ensure_map of root[`root_key`], then of `id` under it.
DocResult<ObjId> record_map(Document& doc, std::string_view root_key, std::string_view id) {
    // ensure_map replaces a value of another kind at the key with a new empty map, so a collection
    // stored as a list or a string is rebuilt empty instead of failing the write.
    auto collection = ensure_map(doc, ObjId::root(), root_key);
    if (!collection) return welm::unexpected(std::move(collection).error());
    return ensure_map(doc, *collection, id);
}

// The existing record map root[`root_key`][`id`], created nowhere.
std::optional<ObjId> existing_record(const Document& doc, std::string_view root_key,
                                     std::string_view id) {
    // get_map yields nothing for a value that is not a map, so a record stored as a plain value
    // counts as missing here.
    auto collection = get_map(doc, ObjId::root(), root_key);
    if (!collection) return std::nullopt;
    return get_map(doc, *collection, id);
}

// Whether root[`root_key`][`id`] is a record of a workspace other than `workspace`. A create
// never takes such a record over: its id stays the other workspace's.
bool held_by_other_workspace(const Document& doc, std::string_view root_key, std::string_view id,
                             std::string_view workspace) {
    // A missing record is held by no one, so the create goes ahead; a record whose "workspace" is
    // not a string reads as "" and so counts as held by another workspace for any non-empty
    // `workspace`.
    const auto map = existing_record(doc, root_key, id);
    return map && get_str(doc, *map, "workspace") != workspace;
}

// Saturates instead of wrapping: after(3) is 4 and after(4294967295) stays 4294967295, so channels
// appended past the cap share the largest order rather than jumping to 0 at the front.
std::uint32_t after(std::uint32_t largest) {
    return largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
}

}  // namespace

DocStatus write_workspace(Document& doc, std::string_view id, std::string_view name,
                          std::string_view glyph, std::int64_t color_idx, std::uint32_t order) {
    // Also the path for rewriting an existing workspace: fields not named here are left as they
    // are.
    auto map = record_map(doc, "workspaces", id);
    if (!map) return welm::unexpected(std::move(map).error());
    put_str(doc, *map, "name", name);
    put_str(doc, *map, "glyph", glyph);
    put(doc, *map, "color_idx", color_idx);
    put_order(doc, *map, "order", order);
    return {};
}

DocStatus write_category(Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view name, std::uint32_t order) {
    auto map = record_map(doc, "categories", id);
    if (!map) return welm::unexpected(std::move(map).error());
    put_str(doc, *map, "workspace", workspace);
    put_str(doc, *map, "name", name);
    put_order(doc, *map, "order", order);
    // Written on every call, so rewriting an existing collapsed category expands it again.
    put(doc, *map, "collapsed", false);
    return {};
}

DocStatus write_channel(Document& doc, std::string_view id, std::string_view workspace,
                        std::string_view category, std::string_view name, std::string_view topic,
                        bool voice, std::uint32_t order) {
    auto map = record_map(doc, "channels", id);
    if (!map) return welm::unexpected(std::move(map).error());
    put_str(doc, *map, "workspace", workspace);
    put_str(doc, *map, "category", category);
    put_str(doc, *map, "name", name);
    put_str(doc, *map, "topic", topic);
    // The kind is stored by name; a channel rewritten from voice to text keeps its map under
    // "voice", since nothing here deletes it.
    put_str(doc, *map, "kind", channel_kind_name(voice ? ChannelKind::Voice : ChannelKind::Text));
    put_order(doc, *map, "order", order);
    // The call map is made after the channel fields, so a failure here returns an error with the
    // channel record already written.
    if (voice) {
        auto call = record_map(doc, "voice", id);
        if (!call) return welm::unexpected(std::move(call).error());
    }
    return {};
}

DocStatus write_user(Document& doc, std::string_view id, std::string_view name,
                     std::string_view initials, std::int64_t color_idx, Presence status) {
    // "key" is not touched here, so a rewritten user keeps whatever signing key it was bound to.
    auto map = record_map(doc, "users", id);
    if (!map) return welm::unexpected(std::move(map).error());
    put_str(doc, *map, "name", name);
    put_str(doc, *map, "initials", initials);
    put(doc, *map, "color_idx", color_idx);
    put_str(doc, *map, "status", presence_name(status));
    return {};
}

bool bind_user_key(Document& doc, const ObjId& record) {
    const std::span<const std::uint8_t> key = doc.signer_id();
    // An empty signer id means the document does not sign. A non-empty "key" is never replaced, so
    // a record stays bound to the first signer that reached it.
    if (key.empty() || !get_str(doc, record, "key").empty()) return false;
    put_str(doc, record, "key", welm::hex(key));
    return true;
}

DocResult<bool> update_user(Document& doc, std::string_view id, std::string_view name,
                            std::string_view initials, std::int64_t color_idx, Presence status) {
    auto map = record_map(doc, "users", id);
    if (!map) return welm::unexpected(std::move(map).error());
    // Starts from the binding, so a record that only gained its key still reports a change.
    bool changed = bind_user_key(doc, *map);
    const auto update_str = [&](std::string_view key, std::string_view value) {
        if (get_str(doc, *map, key) != value) {
            put_str(doc, *map, key, value);
            changed = true;
        }
    };
    update_str("name", name);
    update_str("initials", initials);
    // get_i64 converts any numeric kind, so a stored 2.9 reads as 2 and passing color_idx 2 writes
    // nothing.
    if (get_i64(doc, *map, "color_idx") != color_idx) {
        put(doc, *map, "color_idx", color_idx);
        changed = true;
    }
    update_str("status", presence_name(status));
    return changed;
}

std::uint32_t next_channel_order(const Document& doc, std::string_view workspace,
                                 std::string_view category) {
    // The optional separates "no channel" from "largest order 0": none gives 0, a single channel
    // at order 0 gives 1.
    std::optional<std::uint32_t> largest;
    // Scans the channels of every workspace and filters, so the cost grows with the whole
    // document.
    for (const Channel& c : read_channels(doc)) {
        if (c.workspace == workspace && c.category == category) {
            largest = std::max(largest.value_or(0), c.order);
        }
    }
    return largest ? after(*largest) : 0;
}

DocStatus create_channel(Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view category, std::string_view name, ChannelKind kind) {
    // A refusal returns an empty status, so the caller cannot tell it from a successful create.
    if (held_by_other_workspace(doc, "channels", id, workspace)) return {};
    // Taken before writing; if `id` is already a channel of this workspace and category it counts
    // itself, so creating it again moves it to the end and resets its topic to "".
    const std::uint32_t order = next_channel_order(doc, workspace, category);
    if (auto ok = write_channel(doc, id, workspace, category, name, "", kind == ChannelKind::Voice,
                                order);
        !ok) {
        return ok;
    }
    // The channel's message list comes with it, made by its creator alone: copies that each wrote
    // the first message into a list of their own would hide one another's messages.
    auto messages = ensure_map(doc, ObjId::root(), "messages");
    if (!messages) return welm::unexpected(std::move(messages).error());
    // ensure_list keeps an existing list, so creating a channel id again keeps its messages.
    auto list = ensure_list(doc, *messages, id);
    if (!list) return welm::unexpected(std::move(list).error());
    return {};
}

DocStatus create_category(Document& doc, std::string_view id, std::string_view workspace,
                          std::string_view name) {
    if (held_by_other_workspace(doc, "categories", id, workspace)) return {};
    // Categories are ordered per workspace only, so every category of the workspace counts: orders
    // 0 and 4 give the new one 5.
    std::optional<std::uint32_t> largest;
    for (const Category& c : read_categories(doc)) {
        if (c.workspace == workspace) largest = std::max(largest.value_or(0), c.order);
    }
    return write_category(doc, id, workspace, name, largest ? after(*largest) : 0);
}

void rename_category(Document& doc, std::string_view id, std::string_view name) {
    if (auto map = existing_record(doc, "categories", id)) put_str(doc, *map, "name", name);
}

void set_category_collapsed(Document& doc, std::string_view id, bool collapsed) {
    if (auto map = existing_record(doc, "categories", id)) put(doc, *map, "collapsed", collapsed);
}

void delete_category(Document& doc, std::string_view id) {
    // Ids are collected first because each move rereads the channels and appends after the latest
    // order: with uncategorised orders 0 and 1 and members at 0 and 1, the members get 2 and 3,
    // keeping their relative order.
    std::vector<std::string> members;
    for (const Channel& c : read_channels(doc)) {
        // Matches the category id in any workspace; each channel moves within its own workspace.
        if (c.category == id) members.push_back(c.id);
    }
    for (const std::string& channel : members) move_channel_to_category(doc, channel, "");
    // Deleted only after its channels have left it; when there is no "categories" map nothing is
    // deleted.
    if (auto categories = get_map(doc, ObjId::root(), "categories")) {
        (void)doc.delete_key(*categories, id);
    }
}

void reorder_channel(Document& doc, std::string_view id, bool up) {
    const std::vector<Channel> channels = read_channels(doc);
    auto self = std::find_if(channels.begin(), channels.end(),
                             [&](const Channel& c) { return c.id == id; });
    if (self == channels.end()) return;
    // read_channels is already sorted stably by order, so the siblings keep that order.
    std::vector<const Channel*> siblings;
    for (const Channel& c : channels) {
        if (c.workspace == self->workspace && c.category == self->category) siblings.push_back(&c);
    }
    // Pointer identity into `channels`, which is const and not resized after the pointers are
    // taken.
    const auto pos = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), &*self) -
                                              siblings.begin());
    // Moving up from position 0, or down from the last position, changes nothing.
    if (up ? pos == 0 : pos + 1 >= siblings.size()) return;
    const Channel& neighbour = *siblings[up ? pos - 1 : pos + 1];
    auto self_map = existing_record(doc, "channels", self->id);
    auto neighbour_map = existing_record(doc, "channels", neighbour.id);
    if (!self_map || !neighbour_map) return;
    // A plain swap of values: two siblings that share an order (for example both held at
    // 4294967295 by after) get the same values back, and their visible order does not change.
    put_order(doc, *self_map, "order", neighbour.order);
    put_order(doc, *neighbour_map, "order", self->order);
}

void rename_channel(Document& doc, std::string_view id, std::string_view name) {
    if (auto map = existing_record(doc, "channels", id)) put_str(doc, *map, "name", name);
}

void delete_channel(Document& doc, std::string_view id) {
    // Each of these collections keys its entry by the channel id directly; a collection that is
    // missing or not a map is skipped.
    for (std::string_view root_key : {"channels", "messages", "voice", "drafts"}) {
        if (auto map = get_map(doc, ObjId::root(), root_key)) (void)doc.delete_key(*map, id);
    }
    // Each user's draft of the channel, "{user}::{channel}", goes with it; thread drafts stay.
    if (auto drafts = get_map(doc, ObjId::root(), "drafts")) {
        for (const std::string& key : doc.keys(*drafts)) {
            // The key is split at its first "::" and compared after it: "u_1::c_1" goes with
            // "c_1", while the thread draft "c_1::t::m_2" leaves "t::m_2" and stays.
            const std::size_t split = key.find("::");
            if (split != std::string::npos && std::string_view(key).substr(split + 2) == id) {
                (void)doc.delete_key(*drafts, key);
            }
        }
    }
}

void set_archived(Document& doc, std::string_view id, bool archived) {
    auto map = existing_record(doc, "channels", id);
    // A missing "archived" reads as false, so un-archiving a channel that was never archived
    // writes nothing.
    if (map && get_bool(doc, *map, "archived") != archived) put(doc, *map, "archived", archived);
}

void move_channel_to_category(Document& doc, std::string_view id, std::string_view category) {
    const std::vector<Channel> channels = read_channels(doc);
    auto self = std::find_if(channels.begin(), channels.end(),
                             [&](const Channel& c) { return c.id == id; });
    if (self == channels.end()) return;
    // Computed first: a channel already in `category` counts itself and moves to the end.
    const std::uint32_t order = next_channel_order(doc, self->workspace, category);
    // read_channels yields values, not object ids, so the record is looked up again to write it.
    auto map = existing_record(doc, "channels", id);
    if (!map) return;
    put_str(doc, *map, "category", category);
    put_order(doc, *map, "order", order);
}

DocStatus mark_read(Document& doc, std::string_view channel, std::string_view user,
                    std::int64_t count) {
    // Markers live at read[user][channel]; both maps are created on the first mark.
    auto markers = record_map(doc, "read", user);
    if (!markers) return welm::unexpected(std::move(markers).error());
    // Compared first, so marking a channel whose marker already holds `count` adds no change to
    // the document.
    if (get_i64(doc, *markers, channel) != count) put(doc, *markers, channel, count);
    return {};
}

}  // namespace chat
