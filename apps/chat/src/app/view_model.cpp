#include "app/view_model.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "actions/constructors.h"
#include "doc/message_index.h"
#include "doc/readers.h"
#include "model/text.h"

namespace chat {

namespace {

using automerge_doc::Document;
using automerge_doc::ObjHandle;

// The input takes the text; when it changed, the caret goes to its end and the selection is
// dropped.
void set_input_text(welm_ui::TextInput& input, std::string_view text) {
    if (input.text() == text) return;
    input.set_text(text);
    input.set_cursor(input.text().size());
}

// Losing focus drops the selection and keeps the caret.
void set_input_focus(welm_ui::TextInput& input, bool focused) {
    if (input.focused() == focused) return;
    input.set_focus(focused);
}

// The first `count` code points of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// Room for a list of n records to grow by a quarter before it must move (a channel with a
// long history would otherwise move all its records now and then as messages arrive).
std::size_t with_room(std::size_t n) {
    return n + n / 4 + 64;
}

// A record's names as `read` gives them, each numbered by `number`.
template <class Number>
RecordNames record_names(const MessageNames& read, Number&& number) {
    RecordNames names;
    names.root = !read.reply;
    names.author = number(read.author);
    names.others.reserve(read.others.size());
    for (const std::string_view user : read.others) names.others.push_back(number(user));
    return names;
}

// What the maps `maps[at[k]]` name, in that order, numbered in `table` as one reader going
// through them in turn would number them. Reading a long history's names is most of a first
// refresh, and each map is read on its own: many are read on a few threads at once, which only
// read the document (it does not change meanwhile). Each numbers the names of its range of
// records itself; the range's numbers become the table's afterwards, here, in record order.
// The ranges share the document: read_message_names only walks fields and elements, which leave
// the document's read caches (a text's content, a list's last position) alone. A reader that
// used them could not run here.
std::vector<RecordNames> read_names(const automerge_doc::Document& doc,
                                    const std::vector<MessageMap>& maps,
                                    const std::vector<std::size_t>& at, NameTable& table) {
    const std::size_t n = at.size();
    std::vector<RecordNames> out(n);
    constexpr std::size_t kPerThread = 2048;
    constexpr std::size_t kThreads = 4;
    const std::size_t count = std::clamp<std::size_t>(n / kPerThread, 1, kThreads);
    if (count == 1) {  // read here, numbered in the table as they come
        MessageNames read;
        const auto number = [&](std::string_view name) { return table.number(name); };
        for (std::size_t k = 0; k < n; ++k) {
            read_message_names(doc, maps[at[k]].map, read);
            out[k] = record_names(read, number);
        }
        return out;
    }
    struct Range {
        std::size_t from = 0;
        std::size_t to = 0;
        std::vector<std::string_view> names;  // by the range's own number
    };
    const auto read_range = [&](Range& range) {
        std::unordered_map<std::string_view, std::uint32_t> numbers;
        const auto number = [&](std::string_view name) {
            const auto [it, added] =
                numbers.emplace(name, static_cast<std::uint32_t>(range.names.size()));
            if (added) range.names.push_back(name);
            return it->second;
        };
        MessageNames read;
        for (std::size_t k = range.from; k < range.to; ++k) {
            read_message_names(doc, maps[at[k]].map, read);
            out[k] = record_names(read, number);
        }
    };
    const std::size_t step = (n + count - 1) / count;
    std::vector<Range> ranges(count);
    for (std::size_t r = 0; r < count; ++r) {
        ranges[r].from = std::min(n, r * step);
        ranges[r].to = std::min(n, (r + 1) * step);
    }
    std::vector<std::thread> started;
    std::size_t next = 1;  // the first range not started
    for (; next < count; ++next) {
        try {
            started.emplace_back(read_range, std::ref(ranges[next]));
        } catch (const std::system_error&) {
            break;  // no thread to spare: this one reads the rest
        }
    }
    read_range(ranges[0]);
    for (std::size_t r = next; r < count; ++r) read_range(ranges[r]);
    for (std::thread& t : started) t.join();

    constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
    for (const Range& range : ranges) {
        std::vector<std::uint32_t> in_table(range.names.size(), kUnset);
        const auto renumber = [&](std::uint32_t& id) {
            if (in_table[id] == kUnset) in_table[id] = table.number(range.names[id]);
            id = in_table[id];
        };
        for (std::size_t k = range.from; k < range.to; ++k) {
            renumber(out[k].author);
            for (std::uint32_t& id : out[k].others) renumber(id);
        }
    }
    return out;
}

// Reads what message maps name, by number in the cache's table.
class NameReader {
  public:
    NameReader(const automerge_doc::Document& doc, NameTable& table) : doc_(doc), table_(table) {}

    RecordNames read(ObjHandle map) {
        read_message_names(doc_, map, scratch_);
        return record_names(scratch_, [&](std::string_view name) { return table_.number(name); });
    }
    // The names of the maps `maps[at[k]]`, in that order (see read_names).
    std::vector<RecordNames> read_all(const std::vector<MessageMap>& maps,
                                      const std::vector<std::size_t>& at) {
        return read_names(doc_, maps, at, table_);
    }

  private:
    const automerge_doc::Document& doc_;
    NameTable& table_;
    MessageNames scratch_;
};

// Adds (delta 1) or removes (delta -1) a record's part of its segment's counts: the ids it
// names and whether it is a root.
void count_names(ChannelSegment& segment, const RecordNames& names, int delta) {
    const auto count = [&](std::uint32_t id) {
        if (delta > 0) {
            ++segment.named[id];
            return;
        }
        const auto it = segment.named.find(id);
        if (it != segment.named.end() && --it->second == 0) segment.named.erase(it);
    };
    count(names.author);
    for (const std::uint32_t id : names.others) count(id);
    if (names.root) {
        if (delta > 0) {
            ++segment.roots;
        } else {
            --segment.roots;
        }
    }
}

// How the selected channel's segment changed in the last update of the segments.
struct SelectedChange {
    bool changed = false;
    // Its old records are still the first ones, in order (some read again), with new ones after.
    bool kept_in_place = false;
    std::vector<std::size_t> reread;  // indices of old records read again
    // Otherwise, when the channel had a segment before: per new record, the old one it keeps.
    std::optional<std::vector<std::optional<std::size_t>>> keeps;
};

// How a changed channel's records come about: each new one either keeps an old record (its
// map did not change) or is read anew from its map.
struct SegmentPlan {
    ChannelSegment segment;                          // the channel's new state
    std::vector<std::optional<std::size_t>> keeps;   // per new record: the old record it keeps
    std::vector<bool> old_kept;                      // per old record: whether a new one keeps it
    bool in_place = false;  // old records keep their places (some read anew) and new ones follow
};

// Plans the channel's new segment and brings its names and counts up to date: the names of
// kept records are moved out of `old`, the others read.
SegmentPlan plan_segment(const automerge_doc::Document& doc, NameReader& reader, const Channel& channel,
                         ChannelSegment* old, std::optional<ObjHandle> list, std::uint32_t list_stamp) {
    SegmentPlan plan;
    ChannelSegment& segment = plan.segment;
    segment.channel = channel.id;
    std::optional<ObjHandle> read_list;
    segment.maps = message_maps(doc, channel.id, read_list);
    segment.list = list;
    segment.list_stamp = list_stamp;
    const std::size_t old_size = old != nullptr ? old->maps.size() : 0;
    if (old != nullptr) {
        segment.named = std::move(old->named);
        segment.roots = old->roots;
    }
    plan.keeps.assign(segment.maps.size(), std::nullopt);
    plan.old_kept.assign(old_size, false);
    plan.in_place = old != nullptr && segment.maps.size() >= old_size;
    std::unordered_map<std::uint32_t, std::size_t> old_by_map;  // built once records moved
    for (std::size_t i = 0; i < segment.maps.size(); ++i) {
        const MessageMap& map = segment.maps[i];
        std::optional<std::size_t> was;
        if (i < old_size && old->maps[i].map == map.map) {
            was = i;
        } else if (old_size > 0) {
            if (old_by_map.empty()) {
                for (std::size_t k = 0; k < old_size; ++k) old_by_map.emplace(old->maps[k].map.index, k);
            }
            if (const auto found = old_by_map.find(map.map.index); found != old_by_map.end()) was = found->second;
        }
        if (i < old_size && was != i) plan.in_place = false;
        if (was && !plan.old_kept[*was] && old->maps[*was].stamp == map.stamp) {
            plan.keeps[i] = was;
            plan.old_kept[*was] = true;
        }
    }
    for (std::size_t k = 0; k < old_size; ++k) {
        if (!plan.old_kept[k]) count_names(segment, old->names[k], -1);
    }
    std::vector<std::size_t> fresh;  // the records read anew
    for (std::size_t i = 0; i < segment.maps.size(); ++i) {
        if (!plan.keeps[i]) fresh.push_back(i);
    }
    std::vector<RecordNames> read = reader.read_all(segment.maps, fresh);
    segment.names.reserve(segment.maps.size());
    for (std::size_t i = 0, k = 0; i < segment.maps.size(); ++i) {
        if (plan.keeps[i]) {
            segment.names.push_back(std::move(old->names[*plan.keeps[i]]));
        } else {
            count_names(segment, segment.names.emplace_back(std::move(read[k++])), 1);
        }
    }
    return plan;
}

// Appends the new records of a plan to `out`, kept ones moved out of `old_records`.
void append_planned_records(const automerge_doc::Document& doc, const SegmentPlan& plan, Message* old_records,
                            std::vector<Message>& out) {
    for (std::size_t i = 0; i < plan.keeps.size(); ++i) {
        if (plan.keeps[i]) {
            out.push_back(std::move(old_records[*plan.keeps[i]]));
        } else {
            read_message_map(doc, plan.segment.channel, plan.segment.maps[i].map, out.emplace_back());
        }
    }
}

// Follows the message writers' own changes (doc/message_index.h) into the segments and, once
// read, `all_messages`, without walking any list: each appended map is read and put at the end
// of its channel's records, each changed one read again. False, with nothing changed, when the
// changes are not all of that kind (a deletion, a channel without records that is the selected
// one).
bool follow_logged_changes(ChatState& app, const automerge_doc::Document& doc, NameReader& reader,
                           const std::vector<message_index::MessageChange>& changes, SelectedChange& selected) {
    ViewModelCache& cache = app.memory.view_model_cache;
    using Kind = message_index::MessageChange::Kind;
    const auto segment_of = [&](std::string_view channel) -> std::optional<std::size_t> {
        for (std::size_t c = 0; c < cache.segments.size(); ++c) {
            if (cache.segments[c].channel == channel) return c;
        }
        return std::nullopt;
    };
    // First check that every change can be followed.
    std::vector<std::pair<std::string_view, std::uint32_t>> appended;
    for (const message_index::MessageChange& change : changes) {
        const std::optional<std::size_t> c = segment_of(change.channel);
        if (!c) {
            if (change.channel == app.selection.selected_channel) return false;
            continue;
        }
        if (change.kind == Kind::Deleted) return false;
        const std::vector<MessageMap>& maps = cache.segments[*c].maps;
        const bool known = std::any_of(maps.rbegin(), maps.rend(), [&](const MessageMap& m) { return m.map == change.map; });
        const bool new_here = std::find(appended.begin(), appended.end(), std::pair{std::string_view(change.channel),
                                                                                    change.map.index}) != appended.end();
        if (change.kind == Kind::Appended) {
            if (known || new_here) return false;
            appended.emplace_back(change.channel, change.map.index);
        } else if (!known && !new_here) {
            return false;
        }
    }

    std::vector<Message>& all = app.view.all_messages;
    const std::size_t selected_size = app.view.messages.size();
    for (const message_index::MessageChange& change : changes) {
        const std::optional<std::size_t> c = segment_of(change.channel);
        if (!c) continue;
        ChannelSegment& segment = cache.segments[*c];
        std::size_t offset = 0;
        if (cache.all_read) {
            for (std::size_t k = 0; k < *c; ++k) offset += cache.segments[k].maps.size();
        }
        const bool is_selected = segment.channel == app.selection.selected_channel;
        const std::uint32_t stamp = doc.changed_at(change.map);
        std::size_t k = segment.maps.size();
        if (change.kind == Kind::Changed) {
            while (k > 0 && !(segment.maps[k - 1].map == change.map)) --k;
            --k;
            if (segment.maps[k].stamp == stamp) continue;  // read already, as it is now
            count_names(segment, segment.names[k], -1);
            segment.names[k] = reader.read(change.map);
            count_names(segment, segment.names[k], 1);
            if (cache.all_read) all[offset + k] = read_message_map(doc, segment.channel, change.map);
            segment.maps[k].stamp = stamp;
            if (is_selected && k < selected_size) selected.reread.push_back(k);
        } else {
            count_names(segment, segment.names.emplace_back(reader.read(change.map)), 1);
            if (cache.all_read) {
                all.insert(all.begin() + static_cast<std::ptrdiff_t>(offset + k),
                           read_message_map(doc, segment.channel, change.map));
            }
            segment.maps.push_back(MessageMap{change.map, stamp});
        }
        if (segment.list) segment.list_stamp = doc.changed_at(*segment.list);
        if (is_selected) {
            selected.changed = true;
            selected.kept_in_place = true;
        }
    }
    std::sort(selected.reread.begin(), selected.reread.end());
    selected.reread.erase(std::unique(selected.reread.begin(), selected.reread.end()), selected.reread.end());
    return true;
}

// Brings the segments (and `all_messages`, once read) up to date with the channels of
// `channels`: a channel whose list did not change keeps its records; in one that did, only new
// and changed message maps are read (found in the writers' log of their changes, else by
// walking the list). With the same channels as before, `all_messages` is changed in place,
// where the changes are.
SelectedChange update_segments(ChatState& app, const automerge_doc::Document& doc) {
    ViewModelCache& cache = app.memory.view_model_cache;
    SelectedChange selected;
    NameReader reader(doc, cache.names);
    const std::optional<ObjHandle> messages_map = get_map(doc, Document::root_handle(), "messages");
    const std::uint32_t messages_stamp = messages_map ? doc.changed_at(*messages_map) : 0;
    bool same_channels = cache.read && cache.segments.size() == app.view.channels.size();
    for (std::size_t i = 0; same_channels && i < app.view.channels.size(); ++i) {
        same_channels = cache.segments[i].channel == app.view.channels[i].id;
    }
    if (same_channels && cache.messages_map == messages_map && cache.messages_stamp == messages_stamp) {
        return selected;
    }
    if (same_channels && messages_map && cache.messages_map == messages_map) {
        if (const auto changes = message_index::changes_since(doc, cache.messages_stamp);
            changes && follow_logged_changes(app, doc, reader, *changes, selected)) {
            cache.all_data = app.view.all_messages.data();
            cache.all_size = app.view.all_messages.size();
            cache.messages_stamp = messages_stamp;
            return selected;
        }
    }
    const auto list_of = [&](const Channel& channel) {
        return messages_map ? get_list(doc, *messages_map, channel.id) : std::nullopt;
    };
    const auto note_selected = [&](const Channel& channel, const SegmentPlan& plan) {
        if (channel.id != app.selection.selected_channel) return;
        selected.changed = true;
        selected.kept_in_place = plan.in_place;
        for (std::size_t i = 0; i < plan.old_kept.size(); ++i) {
            if (!plan.old_kept[i]) selected.reread.push_back(i);
        }
        if (!plan.in_place) selected.keeps = plan.keeps;
    };

    if (same_channels) {
        std::vector<Message>& all = app.view.all_messages;
        std::size_t offset = 0;
        for (std::size_t c = 0; c < app.view.channels.size(); ++c) {
            const Channel& channel = app.view.channels[c];
            ChannelSegment& old = cache.segments[c];
            const std::size_t old_size = old.maps.size();
            const std::optional<ObjHandle> list = list_of(channel);
            const std::uint32_t list_stamp = list ? doc.changed_at(*list) : 0;
            if (old.list == list && old.list_stamp == list_stamp) {
                offset += old_size;
                continue;
            }
            SegmentPlan plan = plan_segment(doc, reader, channel, &old, list, list_stamp);
            note_selected(channel, plan);
            if (cache.all_read) {
                const auto first = static_cast<std::ptrdiff_t>(offset);
                if (plan.in_place) {
                    std::vector<Message> added;
                    for (std::size_t i = 0; i < plan.keeps.size(); ++i) {
                        if (plan.keeps[i]) continue;
                        Message message = read_message_map(doc, channel.id, plan.segment.maps[i].map);
                        if (i < old_size) {
                            all[offset + i] = std::move(message);
                        } else {
                            added.push_back(std::move(message));
                        }
                    }
                    all.insert(all.begin() + first + static_cast<std::ptrdiff_t>(old_size),
                               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
                } else {
                    std::vector<Message> records;
                    records.reserve(plan.keeps.size());
                    append_planned_records(doc, plan, all.data() + offset, records);
                    if (records.size() == old_size) {
                        std::move(records.begin(), records.end(), all.begin() + first);
                    } else {
                        all.erase(all.begin() + first, all.begin() + first + static_cast<std::ptrdiff_t>(old_size));
                        all.insert(all.begin() + first, std::make_move_iterator(records.begin()),
                                   std::make_move_iterator(records.end()));
                    }
                }
            }
            offset += plan.segment.maps.size();
            old = std::move(plan.segment);
        }
    } else {
        // Other channels: assembled anew, unchanged segments (and records) moved.
        std::vector<Message> old_all = cache.all_read ? std::move(app.view.all_messages) : std::vector<Message>();
        std::vector<ChannelSegment> old_segments = std::move(cache.segments);
        std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> old_at;  // segment, first record
        for (std::size_t i = 0, offset = 0; i < old_segments.size(); offset += old_segments[i].maps.size(), ++i) {
            old_at.emplace(old_segments[i].channel, std::pair{i, offset});
        }
        std::vector<Message> all;
        if (cache.all_read) {
            // Room for every element of the lists, and then some: records are added to their ends.
            std::size_t total = 0;
            for (const Channel& channel : app.view.channels) {
                if (const std::optional<ObjHandle> list = list_of(channel)) total += doc.length(*list);
            }
            all.reserve(with_room(std::max(total, old_all.size())));
        }
        std::vector<ChannelSegment> segments;
        segments.reserve(app.view.channels.size());
        for (const Channel& channel : app.view.channels) {
            ChannelSegment* old = nullptr;
            Message* old_records = nullptr;
            if (const auto it = old_at.find(channel.id); it != old_at.end()) {
                old = &old_segments[it->second.first];
                if (cache.all_read) old_records = old_all.data() + it->second.second;
            }
            const std::optional<ObjHandle> list = list_of(channel);
            const std::uint32_t list_stamp = list ? doc.changed_at(*list) : 0;
            if (old != nullptr && old->list == list && old->list_stamp == list_stamp) {
                if (cache.all_read) {
                    all.insert(all.end(), std::make_move_iterator(old_records),
                               std::make_move_iterator(old_records + old->maps.size()));
                }
                segments.push_back(std::move(*old));
                continue;
            }
            SegmentPlan plan = plan_segment(doc, reader, channel, old, list, list_stamp);
            note_selected(channel, plan);
            if (channel.id == app.selection.selected_channel && old == nullptr) selected.kept_in_place = false;
            if (cache.all_read) append_planned_records(doc, plan, old_records, all);
            segments.push_back(std::move(plan.segment));
        }
        if (cache.all_read) app.view.all_messages = std::move(all);
        cache.segments = std::move(segments);
    }
    cache.all_data = app.view.all_messages.data();
    cache.all_size = app.view.all_messages.size();
    cache.messages_map = messages_map;
    cache.messages_stamp = messages_stamp;
    return selected;
}

// The selected channel's messages: its segment's records, changed only where the segment
// changed.
void update_selected_messages(ChatState& app, const automerge_doc::Document& doc, bool doc_changed,
                              const SelectedChange& change) {
    ViewModelCache& cache = app.memory.view_model_cache;
    const bool intact = cache.read && cache.messages_channel == app.selection.selected_channel &&
                        app.view.messages.data() == cache.messages_data && app.view.messages.size() == cache.messages_size;
    std::size_t offset = 0;
    const ChannelSegment* segment = nullptr;
    for (const ChannelSegment& s : cache.segments) {
        if (s.channel == app.selection.selected_channel) {
            segment = &s;
            break;
        }
        offset += s.maps.size();
    }
    bool changed = true;
    std::optional<ViewModelCache::MessagesPatch> patch;
    if (segment == nullptr) {
        // Not one of the channels: read on its own.
        if (intact && !doc_changed) {
            changed = false;
        } else {
            app.view.messages = read_messages(doc, app.selection.selected_channel);
        }
    } else {
        const std::size_t n = segment->maps.size();
        // Record i of the segment: from `all_messages` when it was read, else from the document.
        const auto record = [&](std::size_t i) {
            return cache.all_read ? app.view.all_messages[offset + i]
                                  : read_message_map(doc, segment->channel, segment->maps[i].map);
        };
        if (intact && !change.changed) {
            changed = false;
        } else if (intact && change.kept_in_place && app.view.messages.size() <= n) {
            patch = ViewModelCache::MessagesPatch{cache.messages_version + 1, app.view.messages.size(), change.reread};
            for (const std::size_t i : change.reread) app.view.messages[i] = record(i);
            for (std::size_t i = app.view.messages.size(); i < n; ++i) app.view.messages.push_back(record(i));
        } else if (intact && change.keeps && change.keeps->size() == n) {
            // Kept records moved to their new places, the others read; unchanged when that gives
            // the same list.
            const std::vector<std::optional<std::size_t>>& keeps = *change.keeps;
            bool same = n == app.view.messages.size();
            std::vector<Message> fresh;  // the records read, in order
            for (std::size_t i = 0; i < n; ++i) {
                if (keeps[i]) {
                    same = same && *keeps[i] == i;
                } else {
                    fresh.push_back(record(i));
                    same = same && fresh.back() == app.view.messages[i];
                }
            }
            if (same) {
                changed = false;
            } else {
                std::vector<Message> next;
                next.reserve(with_room(n));
                std::size_t f = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    next.push_back(keeps[i] ? std::move(app.view.messages[*keeps[i]]) : std::move(fresh[f++]));
                }
                app.view.messages = std::move(next);
            }
        } else {
            std::vector<Message> next;
            next.reserve(with_room(n));
            for (std::size_t i = 0; i < n; ++i) next.push_back(record(i));
            if (next == app.view.messages) {
                changed = false;  // read again, and the same
            } else {
                app.view.messages = std::move(next);
            }
        }
    }
    if (changed) {
        ++cache.messages_version;
        if (!patch) cache.patches.clear();
        if (patch) cache.patches.push_back(std::move(*patch));
        constexpr std::size_t kPatchesKept = 16;
        if (cache.patches.size() > kPatchesKept) cache.patches.pop_front();
    }
    cache.messages_channel = app.selection.selected_channel;
    cache.messages_data = app.view.messages.data();
    cache.messages_size = app.view.messages.size();
}

}  // namespace

void refresh_view_model(ChatState& app, const automerge_doc::Document& doc) {
    ViewModelCache& cache = app.memory.view_model_cache;
    const automerge_doc::Revision revision = doc.revision();
    // Handles and stamps belong to one document: a first sync can put another in its place (same
    // object ids, other handles and stamps), and nothing kept from the one before is trusted then.
    if (cache.read && cache.revision.document != revision.document) {
        const std::uint64_t version = cache.messages_version;
        cache = ViewModelCache{};
        cache.messages_version = version;
        app.view.all_messages.clear();
    }
    // `all_messages` changed elsewhere: read again in full when it is next asked for.
    if (cache.all_read && (app.view.all_messages.data() != cache.all_data || app.view.all_messages.size() != cache.all_size)) {
        cache.all_read = false;
        app.view.all_messages.clear();
        cache.all_data = app.view.all_messages.data();
        cache.all_size = 0;
    }
    // Nothing is read again from a document that did not change since the last refresh.
    const bool doc_changed = !cache.read || cache.revision != revision;
    if (doc_changed) {
        app.view.workspaces = read_workspaces(doc);
        app.view.channels = read_channels(doc);
        app.view.categories = read_categories(doc);
    }

    if (!names_workspace(app.view, app.selection.context_workspace)) {
        if (names_workspace(app.view, app.selection.selected_workspace)) {
            app.selection.context_workspace = app.selection.selected_workspace;
        } else if (!app.view.workspaces.empty()) {
            app.selection.context_workspace = app.view.workspaces.front().id;
        }
    }

    const bool channel_in_workspace =
        std::any_of(app.view.channels.begin(), app.view.channels.end(), [&](const Channel& c) {
            return c.id == app.selection.selected_channel && c.workspace == app.selection.selected_workspace;
        });
    if (!channel_in_workspace) {
        for (const Channel* channel : sorted_channel_refs(app)) {
            if (channel->kind == ChannelKind::Text) {
                app.selection.selected_channel = channel->id;
                break;
            }
        }
    }

    // What the messages of every channel name (kept where their lists did not change), and
    // the selected channel's messages.
    SelectedChange selected;
    if (doc_changed) selected = update_segments(app, doc);
    update_selected_messages(app, doc, doc_changed, selected);

    // Unread counts from the segments and the local user's read markers.
    if (doc_changed || cache.read_user != app.identity.local_user.id || cache.read_counts.size() != cache.segments.size()) {
        cache.read_user = app.identity.local_user.id;
        cache.read_counts.clear();
        for (const ChannelSegment& segment : cache.segments) {
            cache.read_counts.push_back(read_count(doc, segment.channel, app.identity.local_user.id));
        }
    }
    for (std::size_t i = 0; i < app.view.channels.size() && i < cache.segments.size(); ++i) {
        Channel& channel = app.view.channels[i];
        const std::uint64_t unread =
            channel.id == app.selection.selected_channel ? 0 : unread_from(cache.segments[i].roots, cache.read_counts[i]);
        channel.unread =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(unread, std::numeric_limits<std::uint32_t>::max()));
    }

    if (doc_changed) app.view.users = read_users(doc);

    if (doc_changed || cache.voice_workspace != app.selection.selected_workspace) {
        cache.voice_workspace = app.selection.selected_workspace;
        app.view.voice_members.clear();
        for (const Channel& channel : app.view.channels) {
            if (channel.workspace != app.selection.selected_workspace || channel.kind != ChannelKind::Voice) continue;
            std::vector<CallParticipant> participants = read_call_participants(doc, channel.id);
            if (!participants.empty()) app.view.voice_members[channel.id] = std::move(participants);
        }
    }

    // The people of the selected workspace.
    std::unordered_set<std::string> ids;
    ids.insert(app.identity.local_user.id);
    ids.insert(app.identity.own_ids.begin(), app.identity.own_ids.end());
    for (std::size_t i = 0; i < app.view.channels.size() && i < cache.segments.size(); ++i) {
        if (app.view.channels[i].workspace != app.selection.selected_workspace) continue;
        for (const auto& [id, count] : cache.segments[i].named) ids.insert(cache.names.ids[id]);
    }
    for (const auto& [channel, participants] : app.view.voice_members) {
        for (const CallParticipant& participant : participants) ids.insert(participant.user);
    }
    std::vector<Person> people;
    for (const Person& person : app.view.users) {
        if (ids.contains(person.id)) people.push_back(person);
    }
    if (std::none_of(people.begin(), people.end(), [&](const Person& p) { return is_self_id(app.identity, p.id); })) {
        Person self;
        self.id = app.identity.local_user.id;
        self.name = app.identity.local_user.name;
        self.initials = app.identity.local_user.initials;
        self.color_idx = static_cast<std::int64_t>(app.identity.local_user.color_idx);
        self.status = Presence::Online;
        self.agent = false;
        people.push_back(std::move(self));
    }
    std::stable_sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    app.view.people = std::move(people);

    app.view.draft_text = app.inputs.drafts.get(draft_key(app.identity, app.selection.selected_channel));
    set_input_text(app.inputs.composer, app.view.draft_text);
    const Channel* selected_channel = lookup_channel(app.view, app.selection.selected_channel);
    app.inputs.composer.set_placeholder("Message #" + (selected_channel != nullptr ? selected_channel->name : std::string()));
    app.inputs.composer.set_local_author(app.identity.local_user.id);

    const std::optional<std::string> thread_key = thread_draft_key(app.selection);
    app.view.thread_draft_text = thread_key ? app.inputs.drafts.get(draft_key(app.identity, *thread_key)) : std::string();
    set_input_text(app.inputs.thread_composer, app.view.thread_draft_text);
    app.inputs.thread_composer.set_placeholder("Reply…");
    app.inputs.thread_composer.set_local_author(app.identity.local_user.id);

    if (app.selection.pending_composer_text) {
        app.inputs.composer.set_text(*app.selection.pending_composer_text);
        app.inputs.composer.set_cursor(app.inputs.composer.text().size());
        app.view.draft_text = *app.selection.pending_composer_text;
    }

    cache.read = true;
    cache.revision = revision;
    sync_input_focus(app);
}

const std::vector<Message>& all_messages_of(ChatState& app, const automerge_doc::Document& doc) {
    ViewModelCache& cache = app.memory.view_model_cache;
    if (!cache.read || cache.revision != doc.revision()) refresh_view_model(app, doc);
    if (cache.all_read) return app.view.all_messages;
    std::size_t total = 0;
    for (const ChannelSegment& segment : cache.segments) total += segment.maps.size();
    std::vector<Message>& all = app.view.all_messages;
    all.clear();
    all.reserve(with_room(total));
    for (const ChannelSegment& segment : cache.segments) {
        for (const MessageMap& map : segment.maps) read_message_map(doc, segment.channel, map.map, all.emplace_back());
    }
    cache.all_read = true;
    cache.all_data = all.data();
    cache.all_size = all.size();
    return all;
}

std::vector<const Channel*> sorted_channel_refs(const ChatState& app) {
    std::vector<const Channel*> refs;
    for (const Channel& channel : app.view.channels) {
        if (channel.workspace == app.selection.selected_workspace && !channel.archived) refs.push_back(&channel);
    }
    std::stable_sort(refs.begin(), refs.end(), [](const Channel* a, const Channel* b) { return a->order < b->order; });
    return refs;
}

bool names_workspace(const ViewSnapshot& view, std::string_view id) {
    return std::any_of(view.workspaces.begin(), view.workspaces.end(),
                       [&](const Workspace& w) { return w.id == id; });
}

const Channel* lookup_channel(const ViewSnapshot& view, std::string_view id) {
    const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const Channel& c) { return c.id == id; });
    return it == view.channels.end() ? nullptr : &*it;
}

const Message* lookup_message(const ChatState& app, std::string_view id) {
    const std::vector<Message>& messages = app.view.messages;
    MessageLookup& lookup = app.memory.message_lookup;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!lookup.built || lookup.version != app.memory.view_model_cache.messages_version ||
            lookup.data != messages.data() || lookup.size != messages.size()) {
            lookup.index.clear();
            for (std::size_t i = 0; i < messages.size(); ++i) lookup.index.emplace(messages[i].id, i);
            lookup.built = true;
            lookup.version = app.memory.view_model_cache.messages_version;
            lookup.data = messages.data();
            lookup.size = messages.size();
        }
        const auto it = lookup.index.find(id);
        if (it == lookup.index.end()) return nullptr;
        if (messages[it->second].id == id) return &messages[it->second];
        lookup.built = false;  // the list changed in place: index it again
    }
    return nullptr;
}

std::optional<KnownReadState> known_read_state(const ChatState& app, const automerge_doc::Document& doc) {
    const ViewModelCache& cache = app.memory.view_model_cache;
    if (!cache.read || cache.revision != doc.revision() || cache.read_user != app.identity.local_user.id) return std::nullopt;
    for (std::size_t i = 0; i < cache.segments.size() && i < cache.read_counts.size(); ++i) {
        if (cache.segments[i].channel == app.selection.selected_channel) {
            return KnownReadState{cache.segments[i].roots, cache.read_counts[i]};
        }
    }
    return std::nullopt;
}

const Category* lookup_category(const ViewSnapshot& view, std::string_view id) {
    const auto it =
        std::find_if(view.categories.begin(), view.categories.end(), [&](const Category& c) { return c.id == id; });
    return it == view.categories.end() ? nullptr : &*it;
}

const Person* lookup_person(const ViewSnapshot& view, std::string_view id) {
    const auto it = std::find_if(view.people.begin(), view.people.end(), [&](const Person& p) { return p.id == id; });
    return it == view.people.end() ? nullptr : &*it;
}

const std::vector<CallParticipant>& voice_participants(const ViewSnapshot& view, std::string_view channel) {
    static const std::vector<CallParticipant> kNone;
    const auto it = view.voice_members.find(std::string(channel));
    return it == view.voice_members.end() ? kNone : it->second;
}

bool is_self_id(const Identity& identity, std::string_view id) {
    return id == identity.local_user.id || std::find(identity.own_ids.begin(), identity.own_ids.end(), id) != identity.own_ids.end();
}

bool has_other_people(const ChatState& app) {
    return std::any_of(app.view.people.begin(), app.view.people.end(), [&](const Person& p) { return !is_self_id(app.identity, p.id); });
}

std::string display_name_lookup(const ChatState& app, std::string_view id) {
    const auto kept = app.identity.display_names.find(std::string(id));
    if (kept != app.identity.display_names.end() && !is_blank(kept->second)) return kept->second;
    if (const Person* person = lookup_person(app.view, id); person != nullptr && !is_blank(person->name)) {
        return person->name;
    }
    if (is_self_id(app.identity, id) && !is_blank(app.identity.local_user.name)) return app.identity.local_user.name;
    return std::string(id);
}

std::string person_display_name(const ChatState& app, std::string_view id) {
    if (is_self_id(app.identity, id)) return "You";
    const std::string name = display_name_lookup(app, id);
    if (name != id && !is_blank(name)) return name;
    std::string_view head = id.substr(0, std::min(id.find(':'), id.size()));
    if (head.empty()) head = id;
    return "Someone (" + first_chars(head, 4) + ")";
}

std::optional<std::string> thread_draft_key(const Selection& selection) {
    if (!selection.open_thread) return std::nullopt;
    return selection.selected_channel + "::t::" + *selection.open_thread;
}

std::string draft_key(const Identity& identity, std::string_view composer_key) {
    return identity.local_user.id + "::" + std::string(composer_key);
}

ChatAction reaction_toggle_action(const ChatState& app, std::string_view message_id, std::string_view emoji) {
    bool mine = false;
    if (const Message* message = lookup_message(app, message_id)) {
        for (const Reaction& reaction : message->reactions) {
            if (reaction.emoji == emoji &&
                std::find(reaction.users.begin(), reaction.users.end(), app.identity.local_user.id) != reaction.users.end()) {
                mine = true;
                break;
            }
        }
    }
    return mine ? new_remove_reaction(app.selection.selected_channel, message_id, emoji, app.identity.local_user.id)
                : new_add_reaction(app.selection.selected_channel, message_id, emoji, app.identity.local_user.id);
}

welm_ui::Rect surface_host_rect(const ChatState& app) {
    const welm_ui::Rect& host = app.call.host_surface_rect;
    if (host.width() * host.height() > 0.0) return host;
    return app.layout.window_rect;
}

void sync_input_focus(ChatState& app) {
    const bool renaming = app.selection.rename_target.has_value();
    const bool editing = app.selection.editing_message.has_value();
    set_input_focus(app.inputs.rename_input, renaming);
    set_input_focus(app.inputs.edit_input, editing);
    set_input_focus(app.inputs.thread_composer,
                    app.selection.thread_composer_focused && !renaming && !editing && app.selection.open_thread.has_value());
    set_input_focus(app.inputs.composer, !app.selection.thread_composer_focused && !renaming && !editing);
}

std::vector<MentionCandidate> mention_candidates(const ChatState& app) {
    std::vector<MentionCandidate> candidates;
    std::unordered_set<std::string> seen;
    for (const Person& person : app.view.people) {
        candidates.push_back({person.id, display_name_lookup(app, person.id), person.agent});
        seen.insert(person.id);
    }
    std::vector<const std::pair<const std::string, std::string>*> kept;
    for (const auto& entry : app.identity.display_names) kept.push_back(&entry);
    // The map has no order of its own; its ids are taken in byte order.
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : kept) {
        if (seen.insert(entry->first).second) candidates.push_back({entry->first, display_name_lookup(app, entry->first), false});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MentionCandidate& a, const MentionCandidate& b) { return a.name < b.name; });
    return candidates;
}

ResourceContext resource_context(const ChatState& app) {
    return ResourceContext{app.identity.local_user.id, app.selection.selected_workspace, mention_candidates(app)};
}

}  // namespace chat
