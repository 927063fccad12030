/*
 * Answers id lookups and thread counts for the message lists under the root "messages" map from a
 * per-thread cache instead of a scan. Index::update compares the document's revision and
 * changed_at stamps with the ones it last saw, and walks again only the channels whose list stamp
 * moved. During that walk it reuses the hash and parent of maps whose own stamp is unchanged. Each
 * channel keeps its slots in list order, a root count and a parent-hash multimap, and the Index
 * keeps an id-hash multimap of occurrences across channels. MessageWrite's destructor patches the
 * index when the revision seen at construction still matches, and appends to a bounded per-thread
 * log that changes_since chains.
 */
#include "doc/message_index.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace chat::message_index {
namespace {

using automerge_doc::ObjType;
using automerge_doc::Revision;

// Hashes only narrow the search: every user of a hash reads the stored string again and compares
// it, so a collision costs a read but never gives a wrong answer.
std::uint64_t hash_id(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

// A message's "parent" as the index keeps it: 0 for none (a root message), else its id's hash
// (never 0).
std::uint64_t hash_parent(std::string_view parent) {
    if (parent.empty()) return 0;
    const std::uint64_t hash = hash_id(parent);
    // 0 is reserved for roots, so a real parent whose hash is 0 is stored as 1. Lookups go through
    // this same function, so its replies are still found.
    return hash == 0 ? 1 : hash;
}

std::uint64_t parent_of(const Document& doc, ObjHandle map) {
    // A "parent" that reads as empty gives 0, which counts the message as a root.
    return hash_parent(get_str_view(doc, map, "parent"));
}

// One message map of a channel's list as last seen.
struct Slot {
    ObjHandle map;
    std::uint32_t stamp = 0;     // its change stamp
    std::uint32_t position = 0;  // its index in the list (elements that are not maps count too)
    std::uint64_t hash = 0;      // of its "id"
    std::uint64_t parent = 0;    // hash_parent of its "parent"
};

// list is the list object last walked and stamp its changed_at then. walked says the slots came
// from a walk or an append, and seen marks the channel as still present during one update pass.
struct ChannelIds {
    ObjHandle list;
    std::uint32_t stamp = 0;
    bool walked = false;
    bool seen = false;
    std::vector<Slot> slots;  // the list's maps, in list order
    // Kept with the slots: how many are roots, and the maps of the replies by their parent.
    std::size_t roots = 0;
    // Keyed by hash_parent, so one bucket can mix replies of different parents with equal hashes;
    // each_reply filters them by the stored string.
    std::unordered_multimap<std::uint64_t, ObjHandle> replies;

    void tally(const Slot& slot) {
        if (slot.parent == 0) {
            ++roots;
        } else {
            replies.emplace(slot.parent, slot.map);
        }
    }
    // Removes exactly one entry that matches both the parent hash and the map. The slot passed in
    // must carry the parent it was tallied with, or the entry is not found.
    void untally(const Slot& slot) {
        if (slot.parent == 0) {
            --roots;
            return;
        }
        const auto [begin, end] = replies.equal_range(slot.parent);
        for (auto it = begin; it != end; ++it) {
            if (it->second == slot.map) {
                replies.erase(it);
                return;
            }
        }
    }
    // The maps whose "parent" is `id`, in no particular order.
    template <class F>
    void each_reply(const Document& doc, std::string_view id, F&& f) const {
        // Roots are never stored in replies, so an empty id has none.
        if (id.empty()) return;
        const auto [begin, end] = replies.equal_range(hash_parent(id));
        for (auto it = begin; it != end; ++it) {
            if (get_str_view(doc, it->second, "parent") == id) f(it->second);
        }
    }
};

// The channel pointer stays valid while the channel exists, because the elements of a std::map do
// not move when other keys are inserted or erased.
struct Occurrence {
    const ChannelIds* channel;
    ObjHandle map;
};

class Index {
  public:
    // Brings the index up to date with `doc`.
    void update(const Document& doc) {
        const Revision now = doc.revision();
        // An unchanged revision means the document is as it was at the last update, so everything
        // cached stands.
        if (now == revision_) return;
        // A different document number means another document, and nothing cached applies to it.
        if (now.document != revision_.document) clear();
        const std::optional<ObjHandle> messages = get_map(doc, Document::root_handle(), "messages");
        if (!messages) {
            clear();
            revision_ = now;
            return;
        }
        const std::uint32_t stamp = doc.changed_at(*messages);
        if (messages_ != messages || messages_stamp_ != stamp) {
            // Marks every channel unseen; walk_channel sets seen again for each list still
            // present, and the loop below drops the rest.
            for (auto& [key, channel] : channels_) channel.seen = false;
            doc.for_each_field(*messages, [&](std::string_view key, const ValueRef& value) {
                // Only list values count as channels; a key holding a map or a scalar is treated
                // as absent and dropped.
                if (value.kind == ValueRef::Kind::Object && value.object.type == ObjType::List) {
                    walk_channel(doc, key, value.object);
                }
            });
            for (auto it = channels_.begin(); it != channels_.end();) {
                if (it->second.seen) {
                    ++it;
                    continue;
                }
                // The dropped channel's occurrences point at its ChannelIds, so they are removed
                // before it is erased.
                for (const Slot& slot : it->second.slots) erase(slot.hash, &it->second, slot.map);
                it = channels_.erase(it);
            }
            messages_ = messages;
            messages_stamp_ = stamp;
        }
        revision_ = now;
    }

    // The maps of `channel` (or of every channel, for a null channel) whose "id" is `id`.
    template <class F>
    void each_match(const Document& doc, const ChannelIds* channel, std::string_view id,
                    F&& f) const {
        // Candidates come from the id-hash bucket. The channel filter is a pointer comparison, and
        // the "id" string is read back to rule out collisions.
        const auto [begin, end] = occurrences_.equal_range(hash_id(id));
        for (auto it = begin; it != end; ++it) {
            if (channel != nullptr && it->second.channel != channel) continue;
            if (get_str_view(doc, it->second.map, "id") == id) f(it->second);
        }
    }

    // The first slot of the channel's list whose map's "id" is `id`.
    const Slot* first_match(const Document& doc, const ChannelIds& channel,
                            std::string_view id) const {
        // Occurrences have no order, so the matching maps are collected and the slots, which are
        // in list order, decide the first. Example: matches at positions 7 and 2 return the slot
        // at 2.
        std::vector<ObjHandle> maps;
        each_match(doc, &channel, id, [&](const Occurrence& o) { maps.push_back(o.map); });
        if (maps.empty()) return nullptr;
        // Usually one; with several, the earliest in the list.
        for (const Slot& slot : channel.slots) {
            if (std::find(maps.begin(), maps.end(), slot.map) != maps.end()) return &slot;
        }
        return nullptr;
    }

    const ChannelIds* channel(std::string_view key) const {
        const auto it = channels_.find(key);
        return it == channels_.end() ? nullptr : &it->second;
    }

    // After a reported write: the channel's and the root map's stamps and the revision as they
    // are now.
    void restamp(const Document& doc, ChannelIds& channel) {
        // Recording the stamps after the write lets the next update see no change, so it does not
        // walk again what the writer already reported.
        channel.stamp = doc.changed_at(channel.list);
        messages_ = get_map(doc, Document::root_handle(), "messages");
        messages_stamp_ = messages_ ? doc.changed_at(*messages_) : 0;
        revision_ = doc.revision();
    }

    void appended(const Document& doc, Revision before, std::string_view key, ObjHandle list,
                  ObjHandle map) {
        // If the index was not current when the write began, patching would build on a stale
        // state. Nothing is restamped, so the next update walks instead.
        if (before != revision_) return;
        auto it = channels_.find(key);
        if (it == channels_.end()) {
            // The index was current and had no entry for this key, so no list stood there then; an
            // empty walked entry matches that.
            it = channels_.emplace(std::string(key), ChannelIds{}).first;
            it->second.list = list;
            it->second.walked = true;
        }
        ChannelIds& channel = it->second;
        // A different list object under the key, or an empty list, is not patched. Without a
        // restamp, the next update walks the channel.
        if (!(channel.list == list) || doc.length(list) == 0) return;
        const std::uint64_t hash = hash_id(get_str_view(doc, map, "id"));
        // The appended map is the last element, so its position is the length minus 1; for a
        // length of 5 that gives 4.
        channel.slots.push_back(Slot{map, doc.changed_at(map),
                                     static_cast<std::uint32_t>(doc.length(list) - 1), hash,
                                     parent_of(doc, map)});
        channel.tally(channel.slots.back());
        occurrences_.emplace(hash, Occurrence{&channel, map});
        restamp(doc, channel);
    }

    void deleted(const Document& doc, Revision before, std::string_view key, std::size_t position) {
        if (before != revision_) return;
        const auto it = channels_.find(key);
        if (it == channels_.end()) return;
        ChannelIds& channel = it->second;
        // Slots are sorted by position, so a binary search finds the deleted element's slot when
        // that element was a map.
        auto at = std::lower_bound(channel.slots.begin(), channel.slots.end(), position,
                                   [](const Slot& s, std::size_t p) { return s.position < p; });
        if (at != channel.slots.end() && at->position == position) {
            erase(at->hash, &channel, at->map);
            channel.untally(*at);
            at = channel.slots.erase(at);
        }
        // Every element after the deleted one moves down by one, whether or not a slot was
        // removed. Example: deleting position 3 turns slot positions 4 and 9 into 3 and 8.
        for (; at != channel.slots.end(); ++at) --at->position;
        restamp(doc, channel);
    }

    void changed_inside(const Document& doc, Revision before, std::string_view key) {
        if (before != revision_) return;
        const auto it = channels_.find(key);
        // The write left the map's "id" alone, so the slots are kept and only the stamps are
        // refreshed.
        if (it != channels_.end()) restamp(doc, it->second);
    }

  private:
    void clear() {
        occurrences_.clear();
        channels_.clear();
        messages_.reset();
        messages_stamp_ = 0;
        revision_ = Revision{};
    }

    // Removes only the occurrence with this channel and map; other entries with the same hash
    // stay.
    void erase(std::uint64_t hash, const ChannelIds* channel, ObjHandle map) {
        const auto [begin, end] = occurrences_.equal_range(hash);
        for (auto it = begin; it != end; ++it) {
            if (it->second.channel == channel && it->second.map == map) {
                occurrences_.erase(it);
                return;
            }
        }
    }

    // Walks a channel's list when it changed, reading the ids of new and changed maps only.
    void walk_channel(const Document& doc, std::string_view key, ObjHandle list) {
        auto it = channels_.find(key);
        if (it == channels_.end()) it = channels_.emplace(std::string(key), ChannelIds{}).first;
        ChannelIds& channel = it->second;
        channel.seen = true;
        const std::uint32_t stamp = doc.changed_at(list);
        // The same list object with the same stamp skips the walk and keeps the slots.
        if (channel.walked && channel.list == list && channel.stamp == stamp) return;

        std::vector<Slot> fresh;
        fresh.reserve(doc.length(list));
        std::uint32_t position = 0;
        // position counts every element, so a slot's position is its true index even when scalars
        // sit between maps.
        doc.for_each_element(list, [&](const ValueRef& element) {
            if (const std::optional<ObjHandle> map = map_of(element)) {
                fresh.push_back(Slot{*map, doc.changed_at(*map), position, 0, 0});
            }
            ++position;
        });

        // For a different list, or a channel never walked, nothing is matched by map: each fresh
        // map is indexed as new and each old slot is removed below.
        const bool same_list = channel.walked && channel.list == list;
        std::vector<Slot>& old = channel.slots;
        std::vector<bool> kept(old.size(), false);
        std::unordered_map<std::uint32_t, std::size_t> old_at;  // by map index, built when needed
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            Slot& slot = fresh[i];
            std::optional<std::size_t> was;
            if (same_list) {
                // The fast path is the same map at the same index as before; otherwise a lookup by
                // map index is used, built at most once per walk.
                if (i < old.size() && old[i].map == slot.map) {
                    was = i;
                } else {
                    if (old_at.empty()) {
                        for (std::size_t k = 0; k < old.size(); ++k)
                            old_at.emplace(old[k].map.index, k);
                    }
                    if (const auto found = old_at.find(slot.map.index); found != old_at.end())
                        was = found->second;
                }
            }
            // kept stops two fresh slots from claiming the same old slot; the second one is
            // indexed as new.
            if (was && !kept[*was]) {
                const Slot& before = old[*was];
                kept[*was] = true;
                // An unchanged map stamp reuses the old hashes without reading the document.
                if (before.stamp == slot.stamp) {
                    slot.hash = before.hash;
                    slot.parent = before.parent;
                    continue;
                }
                slot.hash = hash_id(get_str_view(doc, slot.map, "id"));
                if (slot.hash != before.hash) {
                    erase(before.hash, &channel, before.map);
                    occurrences_.emplace(slot.hash, Occurrence{&channel, slot.map});
                }
                slot.parent = parent_of(doc, slot.map);
                if (slot.parent != before.parent) {
                    // untally gets the old slot, whose parent is the one tally stored.
                    channel.untally(before);
                    channel.tally(slot);
                }
                continue;
            }
            slot.hash = hash_id(get_str_view(doc, slot.map, "id"));
            slot.parent = parent_of(doc, slot.map);
            occurrences_.emplace(slot.hash, Occurrence{&channel, slot.map});
            channel.tally(slot);
        }
        // Old slots claimed by no fresh map are gone from the list, so their occurrences and
        // tallies are removed.
        for (std::size_t k = 0; k < old.size(); ++k) {
            if (kept[k]) continue;
            erase(old[k].hash, &channel, old[k].map);
            channel.untally(old[k]);
        }
        channel.slots = std::move(fresh);
        channel.list = list;
        channel.stamp = stamp;
        channel.walked = true;
    }

    Revision revision_;
    std::optional<ObjHandle> messages_;
    std::uint32_t messages_stamp_ = 0;
    std::map<std::string, ChannelIds, std::less<>> channels_;
    std::unordered_multimap<std::uint64_t, Occurrence> occurrences_;
};

// The program reads and writes its document on one thread; each thread keeps its own index.
Index& stored_index() {
    thread_local Index index;
    return index;
}

Index& the_index(const Document& doc) {
    Index& index = stored_index();
    // Every query brings the index up to date first, so its answers follow the document as it is
    // now.
    index.update(doc);
    return index;
}

}  // namespace

std::optional<ObjHandle> find(const Document& doc, std::string_view channel, std::string_view id) {
    const std::optional<Located> found = locate(doc, channel, id);
    if (!found) return std::nullopt;
    return found->map;
}

bool contains(const Document& doc, std::string_view id) {
    bool found = false;
    // A null channel matches any channel; the search does not stop at the first match.
    the_index(doc).each_match(doc, nullptr, id, [&](const Occurrence&) { found = true; });
    return found;
}

std::optional<Located> locate(const Document& doc, std::string_view channel, std::string_view id) {
    const Index& index = the_index(doc);
    const ChannelIds* ids = index.channel(channel);
    // A key with no list under "messages" has no entry, so there is no match.
    if (ids == nullptr) return std::nullopt;
    const Slot* slot = index.first_match(doc, *ids, id);
    if (slot == nullptr) return std::nullopt;
    return Located{ids->list, slot->map, slot->position};
}

std::size_t root_count(const Document& doc, std::string_view channel) {
    const ChannelIds* ids = the_index(doc).channel(channel);
    return ids == nullptr ? 0 : ids->roots;
}

std::size_t reply_count(const Document& doc, std::string_view channel, std::string_view id) {
    const ChannelIds* ids = the_index(doc).channel(channel);
    if (ids == nullptr) return 0;
    std::size_t count = 0;
    ids->each_reply(doc, id, [&](ObjHandle) { ++count; });
    return count;
}

std::vector<Located> replies(const Document& doc, std::string_view channel, std::string_view id) {
    std::vector<Located> out;
    const ChannelIds* ids = the_index(doc).channel(channel);
    if (ids == nullptr) return out;
    std::vector<std::uint32_t> maps;
    ids->each_reply(doc, id, [&](ObjHandle map) { maps.push_back(map.index); });
    if (maps.empty()) return out;
    // Put in list order by one pass over the slots, which reads nothing of the document.
    std::sort(maps.begin(), maps.end());
    const std::uint64_t parent = hash_parent(id);
    for (const Slot& slot : ids->slots) {
        // A slot qualifies only when its parent hash matches and its map is among the maps
        // each_reply verified. Output follows slot order, which is list order.
        if (slot.parent == parent && std::binary_search(maps.begin(), maps.end(), slot.map.index))
            out.push_back(Located{ids->list, slot.map, slot.position});
    }
    return out;
}

// ---- the log of the writers' changes ----

namespace {

// The "messages" map and its stamp on both sides of one writer's change, so that consecutive
// entries can be chained.
struct LoggedChange {
    std::optional<ObjHandle> messages_before;
    std::uint32_t stamp_before = 0;
    std::optional<ObjHandle> messages_after;
    std::uint32_t stamp_after = 0;
    MessageChange change;
};

struct ChangeLog {
    std::uint64_t document = 0;
    std::deque<LoggedChange> changes;
};

// Beyond this count the oldest entries fall off, and changes_since can no longer start that far
// back.
constexpr std::size_t kChangesKept = 256;

ChangeLog& stored_log() {
    thread_local ChangeLog log;
    return log;
}

}  // namespace

std::optional<std::vector<MessageChange>> changes_since(const Document& doc, std::uint32_t stamp) {
    const ChangeLog& log = stored_log();
    // The log belongs to one document at a time; a log kept for another document gives no answer.
    if (log.document != doc.revision().document) return std::nullopt;
    const std::optional<ObjHandle> messages = get_map(doc, Document::root_handle(), "messages");
    if (!messages) return std::nullopt;
    const std::uint32_t now = doc.changed_at(*messages);
    std::vector<MessageChange> out;
    // Nothing changed since the stamp: an empty list, not nullopt.
    if (now == stamp) return out;
    // From the first change made at that stamp, each one starting where the one before ended.
    std::optional<ObjHandle> at = messages;
    std::uint32_t at_stamp = stamp;
    bool started = false;
    for (const LoggedChange& logged : log.changes) {
        if (!started) {
            // Skips entries until the one that starts at the caller's map and stamp.
            if (logged.messages_before != messages || logged.stamp_before != stamp) continue;
            started = true;
        }
        // Each entry must start where the one before ended; a gap means a change the log never
        // saw.
        if (logged.messages_before != at || logged.stamp_before != at_stamp) return std::nullopt;
        out.push_back(logged.change);
        at = logged.messages_after;
        at_stamp = logged.stamp_after;
    }
    // The chain must end at the current map and stamp. Example: for entries 10→11 and 11→12, stamp
    // 10 and a current 12 give two changes, but a current 13 gives nullopt.
    if (!started || at != messages || at_stamp != now) return std::nullopt;
    return out;
}

// Captures the revision and the "messages" stamp before the writer edits; both the index patch and
// the log entry compare against them.
MessageWrite::MessageWrite(const Document& doc, std::string_view channel,
                           std::optional<ObjHandle> map)
    : doc_(doc), channel_(channel), before_(doc.revision()), map_(map) {
    messages_ = get_map(doc, Document::root_handle(), "messages");
    if (messages_) messages_stamp_ = doc.changed_at(*messages_);
}

void MessageWrite::appended(const ObjId& list, const ObjId& map) {
    kind_ = MessageChange::Kind::Appended;
    list_ = doc_.handle(list);
    map_ = doc_.handle(map);
}

void MessageWrite::deleted(std::size_t position, ObjHandle map) {
    kind_ = MessageChange::Kind::Deleted;
    position_ = position;
    map_ = map;
}

MessageWrite::~MessageWrite() {
    // The index, as it was (bringing it up to date first would walk what the write changed).
    Index& index = stored_index();
    // Each patch call returns without effect unless the index was current when this object was
    // made.
    switch (kind_) {
        case MessageChange::Kind::Appended:
            if (list_ && map_) index.appended(doc_, before_, channel_, *list_, *map_);
            break;
        case MessageChange::Kind::Deleted:
            index.deleted(doc_, before_, channel_, position_);
            break;
        case MessageChange::Kind::Changed:
            index.changed_inside(doc_, before_, channel_);
            break;
    }
    // The log: a write that changed nothing under "messages" needs no entry.
    const std::optional<ObjHandle> messages = get_map(doc_, Document::root_handle(), "messages");
    const std::uint32_t stamp = messages ? doc_.changed_at(*messages) : 0;
    if (messages == messages_ && stamp == messages_stamp_) return;
    ChangeLog& log = stored_log();
    const std::uint64_t document = doc_.revision().document;
    // A write to a different document starts the log afresh.
    if (log.document != document) {
        log.changes.clear();
        log.document = document;
    }
    // Without a known map the change cannot be described, so the log is emptied and changes_since
    // fails until new entries chain from a later stamp.
    if (!map_) {
        log.changes.clear();  // unknown: whoever follows the log must walk
        return;
    }
    log.changes.push_back(LoggedChange{messages_, messages_stamp_, messages, stamp,
                                       MessageChange{kind_, std::string(channel_), *map_}});
    if (log.changes.size() > kChangesKept) log.changes.pop_front();
}

}  // namespace chat::message_index
