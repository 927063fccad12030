/*
 * Turns change stamps into a digest of what moved between calls to ChangeWatch::look. Each look
 * records three kinds of stamp under channels_: the stamp of every channel record under
 * "channels", the stamp of that channel's list under "messages", and the stamp of every message
 * map in the list. It compares these with what the previous look stored there. A list whose stamp
 * did not move is not walked, and its message stamps are carried over. json writes a digest out
 * for callers.
 */
#include "actions/change_digest.h"

#include <algorithm>
#include <set>
#include <utility>

#include "json_records/writer.h"

namespace chat {

std::string ChangeDigest::json() const {
    std::string out;
    json_records::Writer w(out);
    w.begin_object();
    w.key("channels");
    w.begin_array();
    for (const std::string& id : channels) w.string(id);
    w.end_array();
    w.key("messages");
    w.begin_array();
    for (const MessageTouch& m : messages) {
        w.begin_object();
        w.key("id");
        w.string(m.id);
        w.key("channel");
        w.string(m.channel);
        w.key("added");
        w.boolean(m.added);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

ChangeDigest ChangeWatch::look(const Document& doc) {
    ChangeDigest digest;
    const ObjHandle root = Document::root_handle();
    const auto channels = get_map(doc, root, "channels");
    const auto messages = get_map(doc, root, "messages");

    // The new snapshot; it replaces channels_ only at the end, so both the old and new states are
    // read during the walk.
    std::map<std::string, ChannelState, std::less<>> now;
    std::set<std::string> touched;
    if (channels) {
        doc.for_each_field(*channels, [&](std::string_view id, const ValueRef& value) {
            const auto record = map_of(value);
            // A field under "channels" that is not a map is not taken as a channel, so it counts
            // as gone if it was one at the last look.
            if (!record) return;
            ChannelState& state = now[std::string(id)];
            state.record = doc.changed_at(*record);
        });
    }
    for (auto& [id, state] : now) {
        const auto before = channels_.find(id);
        const std::optional<ObjHandle> list =
            messages ? get_list(doc, *messages, id) : std::nullopt;
        // 0 when the channel has no message list.
        state.list = list ? doc.changed_at(*list) : 0;
        const bool known = before != channels_.end();
        if (known && before->second.record != state.record) touched.insert(id);
        // On a later look, a channel not seen before is touched; on the first look it is only
        // recorded.
        if (!known && started_) touched.insert(id);
        // Same list stamp: the old message stamps are moved over instead of walking the list
        // again.
        if (known && before->second.list == state.list) {
            state.maps = std::move(before->second.maps);
            continue;
        }
        if (!list) continue;
        // The list changed (or is new): its maps, each compared with what was there.
        bool any = false;
        const std::size_t length = doc.length(*list);
        state.maps.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            const auto map = map_of(doc.get_ref(*list, i));
            if (!map) continue;
            const std::uint32_t stamp = doc.changed_at(*map);
            state.maps.emplace(map->index, stamp);
            // The first look stores stamps and reports no messages.
            if (!started_) continue;
            bool added = true;
            if (known) {
                const auto was = before->second.maps.find(map->index);
                if (was != before->second.maps.end()) {
                    // Same stamp as last look means unchanged and not reported. A map at a known
                    // index with a new stamp is reported with added = false.
                    if (was->second == stamp) continue;
                    added = false;
                }
            }
            any = true;
            digest.messages.push_back(
                {std::string(get_str_view(doc, *map, "id")), id, added});
        }
        // A deletion shows only in the list's stamp.
        if (started_ && (any || known)) touched.insert(id);
    }
    if (started_) {
        for (const auto& [id, state] : channels_) {
            (void)state;
            // A channel present last time and missing now is touched, even though none of its
            // messages is reported.
            if (!now.contains(id)) touched.insert(id);
        }
    }
    // touched is a std::set, so the ids come out ascending and without duplicates.
    digest.channels.assign(touched.begin(), touched.end());
    channels_ = std::move(now);
    started_ = true;
    return digest;
}

}  // namespace chat
