// The inside of Document: the op store, object table, change log and open transaction.
// Internal to the library (save and load build on it); not for users of Document.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/change_log.h"
#include "automerge_doc/document.h"
#include "automerge_doc/order_tree.h"
#include "automerge_doc/types.h"

namespace automerge_doc::detail {

// An op id with the actor as an index into the document's actor table.
struct Id {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    bool operator==(const Id&) const = default;
};

// Counter 0 names no op: this id stands for the root object and for the head of a list.
inline constexpr Id kRootId{};

struct IdHash {
    std::size_t operator()(const Id& id) const noexcept {
        std::uint64_t x = id.counter * 0x9e3779b97f4a7c15ull ^ (std::uint64_t{id.actor} << 40);
        x ^= x >> 31;
        x *= 0xbf58476d1ce4e5b9ull;
        return static_cast<std::size_t>(x ^ (x >> 29));
    }
};

// Orders actor ids by their bytes; also finds a map entry by a span.
struct BytesLess {
    using is_transparent = void;
    bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

struct ChangeHashHash {
    std::size_t operator()(const ChangeHash& h) const noexcept {
        std::size_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | h[static_cast<std::size_t>(i)];
        return v;
    }
};

// One stored op. Deletes are not stored: they only show as successors of what they removed.
struct Op {
    Id id;
    Scalar value = Null{};        // the value of a set, the amount of an inc
    std::vector<Id> succ;         // ops that overwrote, deleted or incremented this one
    std::int64_t increments = 0;  // sum of the inc successors (counters)
    std::uint32_t made = 0;       // make ops: index of the object they made
    Action action = Action::Set;
    bool hidden = false;          // some successor is not an inc (successors are never removed)

    bool visible() const { return action != Action::Del && action != Action::Inc && !hidden; }
};

struct MapEntry {
    std::vector<Op> ops;      // every stored op of the key, ascending op id
    std::int32_t winner = -1;  // index into ops of the visible op with the greatest id
};

struct Element {
    Id origin;                  // the element it was inserted after; kRootId: the head
    Op insert;                  // the op that made the element and carries its first value
    std::vector<Op> updates;    // later ops on the element, ascending op id
    std::int32_t winner = -1;   // -1 none, 0 the insert op, k: updates[k - 1]

    const Op& op_at(std::int32_t w) const {
        return w == 0 ? insert : updates[static_cast<std::size_t>(w - 1)];
    }
};

struct Object {
    ObjType type = ObjType::Map;
    Id id;  // kRootId for the root
    // Map and table: entries ascending by key bytes, deleted keys included
    std::vector<std::pair<std::string, MapEntry>> entries;
    std::size_t visible_keys = 0;
    // List and text: elements in creation order; `order` gives their sequence
    OrderTree order;
    std::vector<Element> elements;
    mutable std::string text_cache;
    mutable bool text_stale = true;
    // Element id -> index into `elements`, built the first time a received change needs it.
    mutable std::unordered_map<Id, std::uint32_t, IdHash> element_ids;
    mutable bool elements_indexed = false;

    // Exact room for the first `n` elements of an empty object: most texts are written once,
    // by one splice, and the usual doubling would leave up to half of it unused.
    void reserve_first_elements(std::size_t n) {
        if (elements.empty()) {
            elements.reserve(n);
            order.reserve(n);
        }
    }

    bool is_map() const { return type == ObjType::Map || type == ObjType::Table; }
};

// An op ready to apply, every reference resolved to the document's own structures.
struct ResolvedOp {
    std::uint32_t obj = 0;
    const std::string* key = nullptr;       // map ops
    std::uint32_t elem = OrderTree::kNone;  // list ops: the element; for inserts the one to go
                                            // after (kNone: the head)
    bool insert = false;
    Action action = Action::Set;
    const Scalar* value = nullptr;
    std::vector<Id> pred;
};

struct ActorState {
    std::uint64_t seq = 0;     // seq of the actor's last applied change
    std::uint64_t max_op = 0;  // largest op counter of its applied changes
};

}  // namespace automerge_doc::detail

namespace automerge_doc {

struct Document::Impl {
    using Id = detail::Id;

    // Actors: stable indices in memory, ranked by bytes for op id order.
    std::vector<Bytes> actors;
    std::vector<std::uint32_t> rank;
    std::map<Bytes, std::uint32_t, detail::BytesLess> actor_lookup;
    std::vector<detail::ActorState> actor_state;
    std::uint32_t local = 0;
    std::function<std::int64_t()> clock;

    // Objects: [0] is the root. A deque, so references stay valid while objects are added.
    std::deque<detail::Object> objects;
    std::unordered_map<Id, std::uint32_t, detail::IdHash> object_index;
    std::uint64_t max_op = 0;  // largest op counter in the document, pending ops included

    // The open transaction.
    std::vector<ChangeOp> pending;
    std::uint64_t pending_start = 0;

    // History, in application order.
    std::vector<detail::LoggedChange> log;
    std::unordered_map<ChangeHash, std::size_t, detail::ChangeHashHash> change_index;
    std::vector<ChangeHash> heads;  // ascending
    struct Queued {
        ChangeHash hash;
        Change change;
    };
    std::vector<Queued> queue;  // received changes waiting for their deps
    std::size_t saved = 0;      // log entries that save() or save_incremental() has written

    explicit Impl(Bytes actor, std::function<std::int64_t()> clock_seconds);

    // Actors and ids
    std::uint32_t intern_actor(const Bytes& actor);
    std::optional<std::uint32_t> find_actor(std::span<const std::uint8_t> actor) const;
    bool less(Id a, Id b) const {
        return a.counter != b.counter ? a.counter < b.counter : rank[a.actor] < rank[b.actor];
    }
    OpId to_public(Id id) const { return OpId{id.counter, actors[id.actor]}; }
    std::optional<Id> to_internal(const OpId& id) const;
    std::optional<std::uint32_t> find_object(const ObjId& obj) const;

    // Reads
    static const detail::MapEntry* find_entry(const detail::Object& obj, std::string_view key);
    Value value_of(const detail::Op& op) const;
    const std::string& text_of(const detail::Object& obj) const;
    std::optional<std::uint32_t> find_element(std::uint32_t obj_index, Id elem) const;

    // Applying one op (local or received; already checked)
    void apply(const detail::ResolvedOp& op, Id id);
    void add_successor(detail::Op& target, Id succ, Action action, const Scalar& value);
    void insert_element(const detail::ResolvedOp& op, Id id, std::uint32_t made);
    std::uint32_t create_object(Id id, ObjType type);

    // Local writes: `op` is the change form of `resolved`, whose pointers point into it.
    Id local_op(const detail::ResolvedOp& resolved, ChangeOp&& op);
    std::optional<ChangeHash> commit(std::optional<std::string> message);
    void record(const ChangeHash& hash, const Change& change);

    // Received changes
    bool deps_ready(const Change& change) const;
    Result<void> check_change(const Change& change) const;
    // Applies received changes in causal order; see Document::apply_changes.
    Result<void> receive(std::vector<Queued> batch);
    void apply_change(const ChangeHash& hash, const Change& change);
};

}  // namespace automerge_doc
