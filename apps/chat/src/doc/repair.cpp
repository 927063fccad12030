/*
 * Finds layout containers that a merge left twice under one key, and folds each hidden copy into
 * the visible one through ordinary writes. Repairer walks a fixed list of root containers. For
 * each key, resolve takes the last value from get_all as the visible one, merges every earlier
 * object of the expected type into it, and returns it; repair_inside then descends one level into
 * record maps, calls and message maps. Maps merge entry by entry, while message lists merge by id
 * and timestamp. Lists that may hold copies are cut back to the first copy of each id, and a
 * shared memo of list lengths lets later passes skip lists that have not changed.
 */
#include "doc/repair.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "doc/access.h"

namespace chat {

namespace {

using automerge_doc::ObjRef;
using automerge_doc::ObjType;
using automerge_doc::Scalar;
using automerge_doc::Value;

// What a container of the layout holds.
enum class Shape {
    Record,    // scalar fields
    Records,   // id -> record
    Calls,     // channel -> (user -> participant record)
    Messages,  // channel -> message list
    Drafts,    // key -> text
    // A channel's list of message maps, merged by message id and timestamp rather than by key.
    MessageList,
    // A draft's text. Merging leaves the visible text as it is and does not touch the hidden one.
    Text,
};

// One root key with the shape its container must have; the shape fixes both the expected object
// type and how the container's children are resolved.
struct RootContainer {
    std::string_view key;
    Shape shape;
};

// The root keys a pass visits, in this order. "voice" nests two levels (channel, then user, then
// record); the other record maps nest one.
constexpr std::array<RootContainer, 8> kRootContainers = {{
    {"users", Shape::Records},
    {"workspaces", Shape::Records},
    {"categories", Shape::Records},
    {"channels", Shape::Records},
    {"read", Shape::Records},
    {"voice", Shape::Calls},
    {"messages", Shape::Messages},
    {"drafts", Shape::Drafts},
}};

// For a calls map this gives Records, so each channel's map is itself resolved as a map of
// records. Record, MessageList and Text fall to the default, but no caller descends below them.
Shape child_shape(Shape shape) {
    switch (shape) {
        case Shape::Records:
            return Shape::Record;
        case Shape::Calls:
            return Shape::Records;
        case Shape::Messages:
            return Shape::MessageList;
        case Shape::Drafts:
            return Shape::Text;
        default:
            return Shape::Record;
    }
}

// resolve and merge compare values against this type, so a value of another kind under a layout
// key is neither merged nor descended into.
ObjType object_type(Shape shape) {
    switch (shape) {
        case Shape::MessageList:
            return ObjType::List;
        case Shape::Text:
            return ObjType::Text;
        default:
            return ObjType::Map;
    }
}

// Null when the value is a scalar rather than an object.
const ObjRef* object_ref(const Value& value) {
    return std::get_if<ObjRef>(&value);
}

class Repairer {
  public:
    Repairer(Document& doc, LayoutRepairMemo& memo) : doc_(doc), memo_(memo) {}

    // A root key that is absent, or whose visible value is not a map, is skipped. Resolving the
    // root "messages" map before repair_inside visits its lists matters: it sets
    // all_lists_suspect_ in time for those lists to be checked.
    LayoutRepair run() {
        for (const RootContainer& root : kRootContainers) {
            if (auto visible = resolve(ObjId::root(), root.key, root.shape))
                repair_inside(*visible, root.shape);
        }
        return report_;
    }

  private:
    // The visible container under `key` when it has the shape's type; hidden ones of that type are
    // merged into it first.
    std::optional<ObjId> resolve(const ObjId& parent, std::string_view key, Shape shape) {
        auto all = doc_.get_all(parent, key);
        if (!all || all->empty()) return std::nullopt;
        const ObjType type = object_type(shape);
        // If the shown value is not an object of the expected type, nothing under this key is
        // repaired, even when an earlier hidden value would have matched.
        const ObjRef* visible = object_ref(all->back().value);
        if (!visible || visible->type != type) return std::nullopt;
        bool had_hidden = false;
        // Every value but the last is a hidden twin. Scalars and objects of another type are
        // skipped, not merged.
        for (std::size_t i = 0; i + 1 < all->size(); ++i) {
            const ObjRef* hidden = object_ref((*all)[i].value);
            if (!hidden || hidden->type != type) continue;
            had_hidden = true;
            merge(hidden->id, visible->id, shape);
        }
        // Two copies that moved the same hidden messages at once each inserted them.
        if (had_hidden && shape == Shape::MessageList) drop_duplicate_messages(visible->id);
        // Once the root messages map has had a twin, repair_inside checks every channel list for
        // duplicate ids, not only the lists that had a twin of their own.
        if (had_hidden && shape == Shape::Messages) all_lists_suspect_ = true;
        return visible->id;
    }

    // Repairs the containers one level further down.
    void repair_inside(const ObjId& container, Shape shape) {
        // Only maps keyed by id or channel have children to resolve; records, lists and texts stop
        // here.
        if (shape != Shape::Records && shape != Shape::Calls && shape != Shape::Messages) return;
        const Shape inner = child_shape(shape);
        for (const std::string& key : doc_.keys(container)) {
            auto visible = resolve(container, key, inner);
            // Calls nest one level more, so each channel's map of participants has its own records
            // resolved in turn.
            if (visible && shape == Shape::Calls) repair_inside(*visible, inner);
            if (visible && shape == Shape::Messages && all_lists_suspect_)
                drop_duplicate_messages(*visible);
        }
    }

    // Moves what `hidden` holds into `visible` and empties `hidden`.
    void merge(const ObjId& hidden, const ObjId& visible, Shape shape) {
        if (shape == Shape::MessageList) {
            merge_message_lists(hidden, visible);
            return;
        }
        if (shape == Shape::Text) return;
        const Shape inner = child_shape(shape);
        for (const std::string& key : doc_.keys(hidden)) {
            auto from = doc_.get(hidden, key);
            // A key whose lookup failed or that has no value is skipped, and it is not deleted
            // from the hidden map.
            if (!from || !*from) continue;
            auto to = doc_.get(visible, key);
            // The lookup succeeded and the visible map lacks the key, so the whole value is
            // copied, including a nested object with all it holds. This counts as one moved entry.
            if (to && !*to) {
                copy_value(**from, visible, key);
                ++report_.moved;
            } else if (to && shape != Shape::Record) {
                const ObjRef* from_obj = object_ref(**from);
                const ObjRef* to_obj = object_ref(**to);
                if (from_obj && to_obj && from_obj->type == to_obj->type &&
                    from_obj->type == object_type(inner)) {
                    merge(from_obj->id, to_obj->id, inner);
                }
            }
            (void)doc_.delete_key(hidden, key);
        }
    }

    // A list element read once. Elements that are not maps keep an empty id and a ts of 0.
    struct ListEntry {
        std::optional<ObjHandle> map;  // none: the element is no map
        std::string id;
        std::int64_t ts = 0;
    };

    // The list's elements in order, in one walk.
    std::vector<ListEntry> message_entries(const ObjId& list) {
        std::vector<ListEntry> entries;
        auto handle = doc_.handle(list);
        if (!handle) return entries;
        doc_.for_each_element(*handle, [&](const ValueRef& element) {
            ListEntry entry;
            entry.map = map_of(element);
            if (entry.map) {
                entry.id = std::string(str_of(doc_.get_ref(*entry.map, "id")));
                entry.ts = i64_of(doc_.get_ref(*entry.map, "ts"));
            }
            entries.push_back(std::move(entry));
        });
        return entries;
    }

    // Copies the hidden list's messages the visible one lacks into it, each before the first
    // visible message that is newer, then empties the hidden list.
    void merge_message_lists(const ObjId& hidden, const ObjId& visible) {
        const std::vector<ListEntry> present = message_entries(visible);
        std::unordered_set<std::string> ids;
        for (const ListEntry& entry : present) {
            // Messages without an id are never counted as present, so they are always copied.
            if (!entry.id.empty()) ids.insert(entry.id);
        }
        struct Move {
            std::int64_t ts;
            ObjId source;
        };
        std::vector<Move> moves;
        const std::vector<ListEntry> offered = message_entries(hidden);
        for (const ListEntry& entry : offered) {
            if (!entry.map) continue;
            // insert doubles as the check. Ids the visible list holds, and ids already taken
            // earlier from the hidden list, are both skipped.
            if (!entry.id.empty() && !ids.insert(entry.id).second) continue;
            if (auto source = doc_.id_of(*entry.map))
                moves.push_back({entry.ts, std::move(*source)});
        }
        // The sort is stable, so hidden messages with equal timestamps keep their hidden-list
        // order.
        std::stable_sort(moves.begin(), moves.end(),
                         [](const Move& a, const Move& b) { return a.ts < b.ts; });

        // position walks the visible entries once, because moves come in ascending order; inserted
        // shifts indexes past messages already added. Example: visible ts 10, 20, 30 and moves 15
        // and 25. Move 15 stops at position 1 and is inserted at index 1; move 25 stops at
        // position 2 and is inserted at 2+1=3. Because the test is <=, equal timestamps go after
        // visible ones.
        std::size_t position = 0;
        std::size_t inserted = 0;
        for (const Move& move : moves) {
            while (position < present.size() && present[position].ts <= move.ts) ++position;
            auto made = doc_.insert_object(visible, position + inserted, ObjType::Map);
            // A failed insert neither shifts later indexes nor counts as moved.
            if (!made) continue;
            copy_object(move.source, *made, ObjType::Map);
            ++inserted;
            ++report_.moved;
        }
        // Deleting from the end keeps the lower indexes valid. offered counts every element, maps
        // or not, so the hidden list ends up empty.
        for (std::size_t i = offered.size(); i > 0; --i) (void)doc_.delete_index(hidden, i - 1);
    }

    // Keeps the first message of each id in the list (unless the list has not changed length since
    // it was last found without copies).
    void drop_duplicate_messages(const ObjId& list) {
        // An ObjId with no id has no memo key, so it is not checked.
        if (!list.id) return;
        const auto key = std::make_pair(list.id->counter, list.id->actor);
        const std::size_t length = doc_.length(list);
        // The memo records the length after the last check. An equal length now means no element
        // was added or removed since that clean result, so the list is not read again.
        if (auto it = memo_.checked_lengths.find(key);
            it != memo_.checked_lengths.end() && it->second == length) {
            return;
        }
        std::unordered_set<std::string> seen;
        std::vector<std::size_t> extra;
        const std::vector<ListEntry> entries = message_entries(list);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The first element of each id is kept. Elements with an empty id are never treated as
            // copies.
            if (!entries[i].id.empty() && !seen.insert(entries[i].id).second) extra.push_back(i);
        }
        // Deleting the later indexes first keeps the earlier indexes valid; only successful
        // deletes are counted.
        for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
            if (doc_.delete_index(list, *it)) ++report_.duplicates;
        }
        // The length after deletion is stored, so the next pass skips this list until its length
        // changes.
        memo_.checked_lengths[key] = doc_.length(list);
    }

    // An object is recreated under the key with its type and then filled by a deep copy; a scalar
    // is put directly.
    void copy_value(const Value& value, const ObjId& map, std::string_view key) {
        if (const ObjRef* obj = object_ref(value)) {
            auto made = doc_.put_object(map, key, obj->type);
            if (made) copy_object(obj->id, *made, obj->type);
            return;
        }
        (void)doc_.put(map, key, std::get<Scalar>(value));
    }

    void copy_object(const ObjId& from, const ObjId& to, ObjType type) {
        switch (type) {
            case ObjType::Map:
            case ObjType::Table:
                for (const std::string& key : doc_.keys(from)) {
                    if (auto value = doc_.get(from, key); value && *value)
                        copy_value(**value, to, key);
                }
                return;
            case ObjType::List: {
                // The layout's lists hold maps only; the library inserts no scalar elements.
                std::vector<ObjRef> elements;
                if (auto handle = doc_.handle(from)) {
                    doc_.for_each_element(*handle, [&](const ValueRef& element) {
                        if (element.kind != ValueRef::Kind::Object) return;
                        if (auto id = doc_.id_of(element.object))
                            elements.push_back({element.object.type, *id});
                    });
                }
                // at advances only when an insert succeeds, so the copied elements stay contiguous
                // from index 0 in source order.
                std::size_t at = 0;
                for (const ObjRef& element : elements) {
                    auto made = doc_.insert_object(to, at, element.type);
                    if (!made) continue;
                    copy_object(element.id, *made, element.type);
                    ++at;
                }
                return;
            }
            // The whole text is spliced in at the start in one piece; empty or unreadable text
            // writes nothing.
            case ObjType::Text:
                if (auto text = doc_.text(from); text && !text->empty())
                    (void)doc_.splice_text(to, 0, 0, *text);
                return;
        }
    }

    Document& doc_;
    LayoutRepairMemo& memo_;
    LayoutRepair report_;
    // Set once the root messages map is found to have a twin, and kept for the rest of this pass.
    bool all_lists_suspect_ = false;
};

}  // namespace

// Each call starts with a fresh report and flag; only the memo carries over between calls.
LayoutRepair repair_concurrent_containers(Document& doc, LayoutRepairMemo& memo) {
    return Repairer(doc, memo).run();
}

// With a throwaway memo, every list that may hold copies is read in full.
LayoutRepair repair_concurrent_containers(Document& doc) {
    LayoutRepairMemo memo;
    return repair_concurrent_containers(doc, memo);
}

}  // namespace chat
