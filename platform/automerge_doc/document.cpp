/*
 * Implements Document and its Impl: actors and map keys interned to small indexes, op values
 * packed into fixed-size ops, ops applied to map entries and list elements, local edits gathered
 * into changes, a change log with a bounded cache of encoded chunks, and received changes checked,
 * queued and applied. Each local write resolves its target, takes the visible ops there as
 * predecessors, and passes local_op both a ResolvedOp (internal indexes) and a ChangeOp (public
 * ids). local_op applies the op at once and queues it until commit encodes, hashes and records it.
 * Received changes go apply_changes, receive, check_change, apply_change, record; those whose deps
 * are missing wait in waiting and needed_by. Ops share max_op, the revision stamps and heads.
 */
#include "automerge_doc/document.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <utility>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::Id;
using detail::kRootId;
using detail::ListBody;
using detail::MapEntry;
using detail::Object;
using detail::Op;
using detail::OrderTree;

namespace {

using detail::made_type;

// Put into built text in place of each visible element whose winning op is not a string set, such
// as an object made inside the text.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBC";  // U+FFFC

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid (overlong forms,
// surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // b(k) reads s[i + k] as an unsigned byte; the caller keeps i below s.size(), and bytes after
    // the first are read only once `left >= n` shows they exist.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    // lo and hi bound only the second byte. E0 raises lo to A0 to refuse overlong three-byte
    // forms, ED lowers hi to 9F to refuse surrogates, F0 raises lo to 90 to refuse overlong
    // four-byte forms, and F4 lowers hi to 8F to stay at or below U+10FFFF. For example,
    // "\xE0\x80\x80" fails because 0x80 < 0xA0.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they only begin overlong two-byte forms; lone continuation
    // bytes and leads F5 and above fall to the final branch.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string counts as invalid, not as a shorter character.
    if (left < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    // The third and fourth bytes only need to be continuation bytes (80 to BF); the second was
    // already checked against lo and hi.
    for (std::size_t k = 2; k < n; ++k) {
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    }
    return n;
}

// Walks whole sequences from the start, so an empty string is valid and a continuation byte met at
// a sequence start fails.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The return after the switch covers values outside the four enumerators.
Action make_action(ObjType type) {
    switch (type) {
        case ObjType::Map:
            return Action::MakeMap;
        case ObjType::List:
            return Action::MakeList;
        case ObjType::Text:
            return Action::MakeText;
        case ObjType::Table:
            return Action::MakeTable;
    }
    // Reached only for a value no case names; it falls back to a map.
    return Action::MakeMap;
}

// Sixteen bytes from four 32-bit draws, each draw written lowest byte first.
Bytes random_actor() {
    std::random_device rd;
    Bytes actor(16);
    for (std::size_t i = 0; i < actor.size(); i += 4) {
        const std::uint32_t r = rd();
        for (std::size_t k = 0; k < 4; ++k) actor[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    return actor;
}

// Used by commit as the change time when the document was made without a clock.
std::int64_t system_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Names an object type for error messages such as "map key on a list object".
std::string describe(ObjType type) {
    switch (type) {
        case ObjType::Map:
            return "map";
        case ObjType::Table:
            return "table";
        case ObjType::List:
            return "list";
        case ObjType::Text:
            return "text";
    }
    return "object";
}

// Adds through uint64_t so overflow wraps instead of being undefined. For example, INT64_MAX + 1
// gives INT64_MIN. Counter values and increments rely on this.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Recomputes a map entry's winner: the visible op with the greatest id (ops are ascending).
void settle(MapEntry& entry) {
    // A winner of -1 means the key has no value; apply compares winner before and after this call
    // to keep the object's visible count.
    entry.winner = -1;
    for (std::size_t i = entry.ops.size(); i-- > 0;) {
        if (entry.ops[i].visible()) {
            entry.winner = static_cast<std::int32_t>(i);
            return;
        }
    }
}


}  // namespace

// ---------------------------------------------------------------------------------------------
// Impl: actors, ids, objects

namespace {
// Process-wide source of instance numbers, starting at 1, so each Impl gets a distinct one;
// relaxed order suffices because only distinctness is used.
std::atomic<std::uint64_t> next_instance{1};
}  // namespace

// The local actor is interned before anything else, so on a new document it takes index 0. The
// root map is object 0 with kRootId, which find_object returns for the root.
Document::Impl::Impl(Bytes actor, std::function<std::int64_t()> clock_seconds)
    : clock(std::move(clock_seconds)), instance(next_instance.fetch_add(1, std::memory_order_relaxed)) {
    local = intern_actor(actor);
    Object& root = objects.emplace_back();
    root.type = ObjType::Map;
    root.set_id(kRootId);
}

// Returns the existing index for a known actor. Otherwise it appends the actor to actors,
// actor_state and actor_lookup together, so all three stay indexed alike. rank is then rebuilt for
// every actor from actor_lookup's iteration order, so each new actor costs time in proportion to
// the number of actors.
std::uint32_t Document::Impl::intern_actor(const Bytes& actor) {
    if (auto found = find_actor(actor)) return *found;
    const auto index = static_cast<std::uint32_t>(actors.size());
    actors.push_back(actor);
    actor_state.emplace_back();
    actor_lookup.emplace(actor, index);
    rank.resize(actors.size());
    std::uint32_t r = 0;
    for (const auto& [bytes, i] : actor_lookup) rank[i] = r++;
    return index;
}

// The local actor is compared first, since most ids name it. The empty check matters because the
// constructor calls this, through intern_actor, before any actor exists.
std::optional<std::uint32_t> Document::Impl::find_actor(std::span<const std::uint8_t> actor) const {
    if (!actors.empty()) {
        const Bytes& mine = actors[local];
        if (std::equal(actor.begin(), actor.end(), mine.begin(), mine.end())) return local;
    }
    auto it = actor_lookup.find(actor);
    if (it == actor_lookup.end()) return std::nullopt;
    return it->second;
}

// Gives nullopt for an actor the document has never seen; the counter is kept unchanged.
std::optional<Id> Document::Impl::to_internal(const OpId& id) const {
    auto actor = find_actor(id.actor);
    if (!actor) return std::nullopt;
    return Id{id.counter, *actor};
}

// obj.hint is an object index carried in the ObjId. It is trusted only when nonzero (0 is the
// root), in range, and the object there has the same counter and actor bytes; otherwise the id
// goes through object_index.
std::optional<std::uint32_t> Document::Impl::find_object(const ObjId& obj) const {
    if (obj.is_root()) return 0;
    if (obj.hint != 0 && obj.hint < objects.size()) {
        const Object& o = objects[obj.hint];
        if (o.counter == obj.id->counter && actors[o.actor] == obj.id->actor) return obj.hint;
    }
    auto id = to_internal(*obj.id);
    if (!id) return std::nullopt;
    return object_index.find(*id);
}

// The new object goes at the end of objects and is stamped with the current revision. A non-map
// starts with ListBody::none() as its body; writes reach the list through writable_list.
std::uint32_t Document::Impl::create_object(Id id, ObjType type, std::uint32_t parent) {
    const auto index = static_cast<std::uint32_t>(objects.size());
    Object& obj = objects.emplace_back();
    obj.type = type;
    obj.set_id(id);
    obj.parent = parent;
    obj.changed = static_cast<std::uint32_t>(revision);
    if (!obj.is_map()) obj.list = ListBody::none();
    object_index.insert(id, index);
    return index;
}

// Each distinct key is stored once in key_store; keys and key_index are filled from that stored
// string, and a repeated key returns its first index.
std::uint32_t Document::Impl::intern_key(std::string_view key) {
    if (auto it = key_index.find(key); it != key_index.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(keys.size());
    const std::string& stored = key_store.emplace_back(key);
    keys.push_back(stored);
    key_index.emplace(keys.back(), index);
    return index;
}

// Packs a scalar into an op: the type code always, numbers as 64-bit payload bits, and strings,
// byte strings and unknown-code values through store_value_bytes.
void Document::Impl::store_value(Op& op, const Scalar& value) {
    const auto bytes = [&](std::string_view b, std::uint8_t code) {
        op.code = code;
        store_value_bytes(op, b);
    };
    struct V {
        Op& op;
        const decltype(bytes)& b;
        void operator()(const Null&) const { op.code = detail::kNull; }
        void operator()(bool v) const { op.code = v ? detail::kTrue : detail::kFalse; }
        void operator()(std::int64_t v) const {
            op.code = detail::kInt;
            op.payload = static_cast<std::uint64_t>(v);
        }
        void operator()(const Uint& v) const {
            op.code = detail::kUint;
            op.payload = v.value;
        }
        void operator()(double v) const {
            op.code = detail::kF64;
            // The double's bit pattern goes into payload unchanged; scalar_of copies it back the
            // same way.
            std::memcpy(&op.payload, &v, sizeof v);
        }
        void operator()(const std::string& v) const { b(v, detail::kString); }
        void operator()(const ByteString& v) const {
            b(std::string_view(reinterpret_cast<const char*>(v.value.data()), v.value.size()),
              detail::kBytes);
        }
        void operator()(const Counter& v) const {
            op.code = detail::kCounter;
            op.payload = static_cast<std::uint64_t>(v.value);
        }
        void operator()(const Timestamp& v) const {
            op.code = detail::kTimestamp;
            op.payload = static_cast<std::uint64_t>(v.ms);
        }
        void operator()(const UnknownScalar& v) const {
            b(std::string_view(reinterpret_cast<const char*>(v.raw.data()), v.raw.size()), v.code);
        }
    };
    std::visit(V{op, bytes}, value);
}

// Like store_value, but from a value already checked and read by codec::read_scalar: numeric codes
// carry their bits in value.number, while any code not listed, unknown ones included, keeps its
// bytes.
void Document::Impl::store_raw_value(Op& op, const codec::RawScalar& value) {
    op.code = value.code;
    switch (value.code) {
        case detail::kNull:
        case detail::kFalse:
        case detail::kTrue:
            return;
        case detail::kUint:
        case detail::kInt:
        case detail::kF64:
        case detail::kCounter:
        case detail::kTimestamp:
            op.payload = value.number;
            return;
        default:
            store_value_bytes(op,
                              std::string_view(reinterpret_cast<const char*>(value.bytes.data()),
                                               value.bytes.size()));
    }
}

// Values of up to 8 bytes live inline in payload, with size giving their length and unused bytes
// zeroed. Longer ones go to long_values, with payload holding what add returns and size set to
// kLong. For example, "abc" is stored inline with size 3; a 9-byte string goes to long_values.
void Document::Impl::store_value_bytes(Op& op, std::string_view b) {
    if (b.size() <= sizeof op.payload) {
        op.size = static_cast<std::uint8_t>(b.size());
        op.payload = 0;
        if (!b.empty()) std::memcpy(&op.payload, b.data(), b.size());
    } else {
        op.size = Op::kLong;
        op.payload = long_values.add(b);
    }
}

// Gives the value an op carried when made: the scalar of a set or increment, the recorded value of
// a make op flagged kMakeValue (make_values.at throws if it is absent), and Null for anything
// else.
Scalar Document::Impl::carried_value(const Op& op) const {
    if (op.action == Action::Set || op.action == Action::Inc) return scalar_of(op);
    if (op.flags & Op::kMakeValue) return make_values.at(op.id());
    return Null{};
}

// Undoes store_value: the code picks the alternative, numbers are read from payload bits, and byte
// values come from value_bytes. Any code without a case becomes an UnknownScalar holding its
// bytes.
Scalar Document::Impl::scalar_of(const Op& op) const {
    switch (op.code) {
        case detail::kNull:
            return Null{};
        case detail::kFalse:
            return false;
        case detail::kTrue:
            return true;
        case detail::kUint:
            return Uint{op.payload};
        case detail::kInt:
            return static_cast<std::int64_t>(op.payload);
        case detail::kF64: {
            double d;
            std::memcpy(&d, &op.payload, sizeof d);
            return d;
        }
        case detail::kString:
            return std::string(value_bytes(op));
        case detail::kBytes: {
            const std::string_view b = value_bytes(op);
            return ByteString{Bytes(b.begin(), b.end())};
        }
        case detail::kCounter:
            return Counter{static_cast<std::int64_t>(op.payload)};
        case detail::kTimestamp:
            return Timestamp{static_cast<std::int64_t>(op.payload)};
        default: {
            const std::string_view b = value_bytes(op);
            return UnknownScalar{op.code, Bytes(b.begin(), b.end())};
        }
    }
}

// The element-id index is built only on the first lookup in a list that has elements, and
// insert_element keeps it current after that. An empty list answers nullopt without building it.
std::optional<std::uint32_t> Document::Impl::find_element(std::uint32_t obj_index, Id elem) const {
    const ListBody& list = *objects[obj_index].list;
    if (list.elements.empty()) return std::nullopt;
    if (!list.element_ids) {
        list.element_ids =
            std::make_unique<std::unordered_map<Id, std::uint32_t, detail::IdHash>>();
        list.element_ids->reserve(list.elements.size());
        for (std::uint32_t i = 0; i < list.elements.size(); ++i) {
            list.element_ids->emplace(list.elements.id(i), i);
        }
    }
    auto it = list.element_ids->find(elem);
    if (it == list.element_ids->end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Impl: reads

const MapEntry* Document::Impl::find_entry(const Object& obj, std::string_view key) const {
    // entries are kept sorted by key string, so a binary search finds the key; nullptr means the
    // key was never written.
    auto it =
        std::lower_bound(obj.entries.begin(), obj.entries.end(), key,
                         [this](const MapEntry& e, std::string_view k) { return keys[e.key] < k; });
    if (it == obj.entries.end() || keys[it->key] != key) return nullptr;
    return &*it;
}

// A make op yields a reference to the object it made, with the object's index (kept in payload) as
// the ObjId hint. A counter yields its starting value plus the sum of increments recorded on its
// successors.
Value Document::Impl::value_of(const Op& op) const {
    if (auto type = made_type(op.action)) {
        return ObjRef{*type, ObjId{to_public(op.id()), static_cast<std::uint32_t>(op.payload)}};
    }
    if (op.code == detail::kCounter) {
        const detail::Successors* succ = successors_of(op);
        return Scalar{Counter{
            wrapping_add(static_cast<std::int64_t>(op.payload), succ ? succ->increments : 0)}};
    }
    return scalar_of(op);
}

// Builds a text object's string into list.text_room and points obj.text at it.
void Document::Impl::build_text(const Object& obj) const {
    const ListBody& list = *obj.list;
    // One walk gathers the bytes, each element's value looked up once; then they go to room of
    // the right size in the arena. The scratch is kept per thread between texts.
    thread_local std::string scratch;
    std::size_t size = 0;
    const auto put = [&](std::string_view bytes) {
        // Grows the scratch to the largest of double its size, the bytes needed, and 64. For
        // example, an empty scratch receiving a 3-byte character grows to 64.
        if (scratch.size() - size < bytes.size()) {
            scratch.resize(std::max<std::size_t>({scratch.size() * 2, size + bytes.size(), 64}));
        }
        if (bytes.size() == 1) {
            scratch[size] = bytes[0];
        } else {
            std::memcpy(scratch.data() + size, bytes.data(), bytes.size());
        }
        size += bytes.size();
    };
    detail::ElementStore::Reader reader(list.elements);
    list.order.for_each_visible([&](std::uint32_t n) {
        const Op insert = reader.at(n);
        // An element with updates shows its winning update; one without shows its insert op.
        const Op op = insert.flags & Op::kHasUpdates ? *list.winner(n) : insert;
        const bool text = op.action == Action::Set && op.code == detail::kString;
        put(text ? value_bytes(op) : kReplacementChar);
    });
    // The room is reused while the text fits. Otherwise new room of at least double the old
    // capacity and at least 16 bytes comes from the arena. For example, capacity 16 with a 20-byte
    // text gives 32.
    if (size > list.text_capacity) {
        const std::size_t room =
            std::max<std::size_t>({size, std::size_t{list.text_capacity} * 2, 16});
        list.text_room = static_cast<char*>(arena.allocate(room, 1));
        list.text_capacity = static_cast<std::uint32_t>(room);
    }
    if (size != 0) std::memcpy(list.text_room, scratch.data(), size);
    // An empty text that never needed room points at an empty literal, not at null.
    obj.text = list.text_room ? list.text_room : "";
    obj.text_size = static_cast<std::uint32_t>(size);
    // A very long text leaves no lasting scratch behind.
    if (scratch.size() > (std::size_t{1} << 20)) std::string().swap(scratch);
}

// ---------------------------------------------------------------------------------------------
// Impl: applying ops

void Document::Impl::add_successor(Op& target, Id succ, Action action, const Scalar& value) {
    // Records `succ` on the target's successor list, kept sorted by less. An integer increment
    // adds to the running sum and leaves the target visible; any other action, deletes and
    // overwrites alike, hides the target.
    detail::Successors& s = successors[target.id()];
    target.flags |= Op::kHasSucc;
    auto pos = std::lower_bound(s.ids.begin(), s.ids.end(), succ,
                                [this](Id a, Id b) { return less(a, b); });
    s.ids.insert(pos, succ);
    if (action == Action::Inc) {
        if (const auto* amount = std::get_if<std::int64_t>(&value)) {
            s.increments = wrapping_add(s.increments, *amount);
        }
    } else {
        target.flags |= Op::kHidden;
    }
}

// Appends the new element at the next element index (its node number in the order tree), then
// links it into the visible order after its origin.
void Document::Impl::insert_element(const detail::ResolvedOp& op, Id id, std::uint32_t made) {
    ListBody& list = writable_list(objects[op.obj]);
    const auto index = static_cast<std::uint32_t>(list.elements.size());
    Op insert;
    insert.counter = id.counter;
    insert.actor = id.actor;
    insert.action = op.action;
    if (made_type(op.action)) {
        insert.payload = made;
        // A make op keeps the index of the object it makes in payload; value_of turns that index
        // into the ObjRef hint.
        note_make_value(insert, *op.value);
    } else {
        store_value(insert, *op.value);
    }
    insert.flags |= list.origin_flags(index, op.elem);
    list.elements.push_back(elements_arena(objects[op.obj]), insert);
    // The node is added with the element's visibility before it is linked, so insert_before can
    // place a node that already exists.
    list.order.add_node(insert.visible());

    // The new element goes right after its origin, past every element with a greater id
    // (later concurrent inserts at the same place and what was inserted after them).
    std::uint32_t next =
        op.elem == OrderTree::kNone ? list.order.first() : list.order.next(op.elem);
    // For example, with origin O followed by elements with ids 5@b and 3@a, a new 4@c skips 5@b
    // (greater) and stops before 3@a.
    while (next != OrderTree::kNone && less(id, list.elements.id(next))) {
        next = list.order.next(next);
    }
    list.order.insert_before(index, next);
    // Only a built index is updated; otherwise find_element builds it later from all elements.
    if (list.element_ids) list.element_ids->emplace(id, index);
}

// revision moves on only after revision_seen marks that the current value was observed, so many
// edits between reads share one stamp.
void Document::Impl::touch(std::uint32_t obj) {
    if (revision_seen) {
        ++revision;
        revision_seen = false;
    }
    // Every object stamped with the current revision has its holders stamped too, so the walk
    // up ends at the first one that already carries it.
    const auto stamp = static_cast<std::uint32_t>(revision);
    // For example, a change three objects below the root stamps that object, its two holders and
    // the root; a second change in the same revision stops at the first object already stamped.
    for (;;) {
        Object& o = objects[obj];
        if (o.changed == stamp) return;
        o.changed = stamp;
        if (obj == 0) return;
        obj = o.parent;
    }
}

// Applies one op with the given id to a map entry, a new list element or an existing element, then
// creates the object it makes and raises max_op.
void Document::Impl::apply(const detail::ResolvedOp& op, Id id) {
    touch(op.obj);
    Object& obj = objects[op.obj];
    const auto made = made_type(op.action);
    // create_object runs at the end and appends, so the made object's index is the current size of
    // objects; the stored op records it in advance.
    const auto made_index = made ? static_cast<std::uint32_t>(objects.size()) : 0;
    const auto stored = [&] {
        Op o;
        o.counter = id.counter;
        o.actor = id.actor;
        o.action = op.action;
        if (made) {
            o.payload = made_index;
            note_make_value(o, *op.value);
        } else {
            store_value(o, *op.value);
        }
        return o;
    };
    const auto by_id = [this](const Op& a, Id b) { return less(a.id(), b); };
    if (op.key) {
        auto it = std::lower_bound(
            obj.entries.begin(), obj.entries.end(), std::string_view(*op.key),
            [this](const MapEntry& e, std::string_view k) { return keys[e.key] < k; });
        // A key not yet present gets a new entry at its sorted place, with the key interned.
        if (it == obj.entries.end() || keys[it->key] != *op.key) {
            MapEntry fresh;
            fresh.key = intern_key(*op.key);
            it = obj.entries.insert(&arena, it, std::move(fresh));
        }
        MapEntry& entry = *it;
        const bool was_visible = entry.winner >= 0;
        // Each predecessor found among the entry's ops gets this op as successor; a predecessor
        // not found here is passed over.
        for (const Id& p : op.pred) {
            for (Op& target : entry.ops) {
                if (target.id() == p) {
                    add_successor(target, id, op.action, *op.value);
                    break;
                }
            }
        }
        // Deletes are never stored as ops of their own; they exist only as successors of the ops
        // they hid.
        if (op.action != Action::Del) {
            entry.ops.insert(std::lower_bound(entry.ops.begin(), entry.ops.end(), id, by_id),
                             stored());
        }
        settle(entry);
        const bool is_visible = entry.winner >= 0;
        // The object's visible count is the number of keys with a winner, so it changes only when
        // this key gains or loses its last visible op.
        if (was_visible != is_visible) {
            if (is_visible) {
                obj.visible += 1;
            } else {
                obj.visible -= 1;
            }
        }
    } else if (op.insert) {
        insert_element(op, id, made_index);
        obj.visible = obj.list->order.visible_size();
        // Clears obj.text, the pointer build_text fills, because the elements changed.
        obj.text = nullptr;
    } else {
        ListBody& list = writable_list(obj);
        detail::Arena* room = elements_arena(obj);
        for (const Id& p : op.pred) {
            // A predecessor is either the element's insert op or one of its later updates; the
            // insert op is checked first.
            if (list.elements.id(op.elem) == p) {
                add_successor(list.elements.unpack(room, op.elem), id, op.action, *op.value);
                continue;
            }
            if (!(list.elements.flags(op.elem) & Op::kHasUpdates)) continue;
            for (Op& target : list.updates_for(room, op.elem)) {
                if (target.id() == p) {
                    add_successor(target, id, op.action, *op.value);
                    break;
                }
            }
        }
        if (op.action != Action::Del) {
            std::vector<Op>& updates = list.updates_for(room, op.elem);
            updates.insert(std::lower_bound(updates.begin(), updates.end(), id, by_id), stored());
        }
        // The element's visibility in the order tree follows whether any of its ops is still
        // visible after this op.
        list.order.set_visible(op.elem, list.has_winner(op.elem));
        obj.visible = list.order.visible_size();
        obj.text = nullptr;
    }
    // Created after the op so that its index equals made_index, which the stored op already holds.
    if (made) create_object(id, *made, op.obj);
    if (id.counter > max_op) max_op = id.counter;
}

// ---------------------------------------------------------------------------------------------
// Impl: local transactions and the change log

Id Document::Impl::local_op(const detail::ResolvedOp& resolved, ChangeOp&& op) {
    // Gives local ops consecutive counters from max_op + 1, and the first op of a transaction
    // fixes start_op. The op is applied before it is moved into pending, because the ResolvedOp
    // may point into the ChangeOp's key and value.
    if (pending.empty()) pending_start = max_op + 1;
    const Id id{max_op + 1, local};
    apply(resolved, id);
    pending.push_back(std::move(op));
    return id;
}

// Returns nullopt when there is nothing pending. Otherwise it builds one change from the pending
// ops on top of the current heads, with the next seq of the local actor, and records it.
std::optional<ChangeHash> Document::Impl::commit(std::optional<std::string> message) {
    if (pending.empty()) return std::nullopt;
    Change change;
    change.deps = heads;
    change.actor = actors[local];
    change.seq = actor_state[local].seq + 1;
    change.start_op = pending_start;
    change.time = clock ? clock() : system_seconds();
    // An empty message is stored as no message.
    if (message && !message->empty()) change.message = std::move(message);
    change.ops = std::move(pending);
    pending.clear();
    Bytes contents = encode_change_contents(change);
    if (signer) {
        // The extra bytes trail the contents: what the signer saw is the change without them.
        change.extra = signer(contents);
        contents.insert(contents.end(), change.extra.begin(), change.extra.end());
    }
    // The hash covers the contents with the signer's extra bytes, so it names exactly the chunk
    // recorded.
    const ChangeHash hash =
        codec::chunk_hash(static_cast<std::uint8_t>(codec::ChunkType::Change), contents);
    record(hash, change, std::move(contents));
    return hash;
}

// Adds a change to the log. The author must already be interned (local, or interned by
// apply_change), and every dep must be in change_index, since at() throws otherwise. Each dep
// leaves heads and the new hash joins them, so heads stays sorted and holds only changes no other
// change depends on.
void Document::Impl::record(const ChangeHash& hash, const Change& change, Bytes contents) {
    const std::uint32_t author = *find_actor(change.actor);
    detail::ActorState& state = actor_state[author];
    state.seq = change.seq;
    if (!change.ops.empty()) {
        // An empty change leaves the actor's max_op unchanged; its logged max_op is start_op - 1.
        state.max_op = std::max(state.max_op, change.start_op + change.ops.size() - 1);
    }
    detail::LoggedChange logged;
    logged.hash = hash;
    std::vector<ChangeHash> deps = change.deps;
    std::sort(deps.begin(), deps.end());
    for (const ChangeHash& dep : deps) {
        logged.deps.push_back(static_cast<std::uint32_t>(change_index.at(dep)));
        auto it = std::lower_bound(heads.begin(), heads.end(), dep);
        if (it != heads.end() && *it == dep) heads.erase(it);
    }
    heads.insert(std::lower_bound(heads.begin(), heads.end(), hash), hash);
    logged.actor = author;
    logged.seq = change.seq;
    logged.start_op = change.start_op;
    logged.max_op = change.start_op + change.ops.size() - 1;
    logged.time = change.time;
    logged.set_notes(change.message, change.extra);
    change_index.emplace(hash, log.size());
    if (!contents.empty()) keep_chunk(static_cast<std::uint32_t>(log.size()), std::move(contents));
    log.push_back(std::move(logged));
}

// Keeps a chunk's encoded bytes by log row. A chunk larger than the whole budget is never kept.
// Kept bytes of rows already saved are also counted apart, under their own budget.
void Document::Impl::keep_chunk(std::uint32_t row, Bytes contents) const {
    if (contents.size() > kKeptChunkBytes) return;
    const std::size_t size = contents.size();
    auto [it, added] = kept_chunks.try_emplace(row, std::move(contents));
    if (!added) return;  // the same change, kept already
    kept_chunk_bytes += size;
    if (row < saved) kept_saved_bytes += size;
    trim_kept_chunks();
}

// kept_chunks is ordered by row, so the chunks of the lowest rows go first, until both the total
// and the saved budget are met.
void Document::Impl::trim_kept_chunks() const {
    while (!kept_chunks.empty() &&
           (kept_chunk_bytes > kKeptChunkBytes || kept_saved_bytes > kKeptSavedChunkBytes)) {
        auto oldest = kept_chunks.begin();
        const std::size_t size = oldest->second.size();
        kept_chunk_bytes -= size;
        if (oldest->first < saved) kept_saved_bytes -= size;
        kept_chunks.erase(oldest);
    }
}

// ---------------------------------------------------------------------------------------------
// Impl: received changes

bool Document::Impl::deps_ready(const Change& change) const {
    // True when every dep is already in the log; an empty dep list is always ready.
    return std::all_of(change.deps.begin(), change.deps.end(),
                       [this](const ChangeHash& d) { return change_index.contains(d); });
}

namespace {

// Checks a received change against the document, op by op, before any of it is applied: that it
// follows its actor's earlier changes, and that every op names what exists (in the document or
// earlier in the change) and has the form its action needs.
class ChangeCheck {
  public:
    // Copies the author's state before the change, so header() checks against the actor's history
    // as it stands.
    ChangeCheck(const Document::Impl& impl, const Change& change) : impl_(impl), change_(change) {
        const auto known = impl.find_actor(change.actor);
        // An author seen for the first time gets the next index when the change is applied.
        author_ = known ? *known : static_cast<std::uint32_t>(impl.actors.size());
        // A new author starts from seq 0 and max_op 0, so its first change must have seq 1.
        state_ = known ? impl.actor_state[*known] : detail::ActorState{};
    }

    // The change's place in its actor's history.
    Result<void> header() const {
        // Checks the change header.
        if (change_.actor.empty()) return fail("change has an empty actor id");
        // seq must follow exactly: after seq 4 only seq 5 is accepted, so a repeat or a gap fails.
        if (change_.seq != state_.seq + 1) {
            return fail("change seq " + std::to_string(change_.seq) + " does not follow seq " +
                        std::to_string(state_.seq) + " of its actor");
        }
        if (change_.start_op == 0) return fail("change start op is 0");
        if (!change_.ops.empty()) {
            // Counters must move past every op the actor made before.
            if (change_.start_op <= state_.max_op) {
                return fail("change start op " + std::to_string(change_.start_op) +
                            " does not follow op " + std::to_string(state_.max_op) +
                            " of its actor");
            }
            // For example, start op UINT64_MAX with two ops gives a last counter that wraps to 0,
            // below the start.
            if (change_.start_op + (change_.ops.size() - 1) < change_.start_op) {
                return fail("change op counters overflow");
            }
        }
        return {};
    }

    // Checks op i. The four checks run in this order because object() sets the type key() needs,
    // and key() sets the key and element preds() searches. Only after all pass does the op go into
    // the maps later ops consult, so an op never sees itself.
    Result<void> op(std::size_t i) {
        const ChangeOp& op = change_.ops[i];
        const Id id{change_.start_op + i, author_};
        const auto bad = [&](const std::string& what) {
            return fail("op " + std::to_string(i) + " of the change: " + what);
        };
        if (op.action == Action::Mark) return bad("marks are not supported");
        // Actions above 7 are refused.
        if (static_cast<std::uint8_t>(op.action) > 7) return bad("unknown action");
        if (op.expand || op.mark_name) return bad("mark fields on an op that is not a mark");

        Target t;
        if (auto ok = object(op, id, t); !ok) return bad(ok.error().message);
        if (auto ok = key(op, id, t); !ok) return bad(ok.error().message);
        if (auto ok = value(op); !ok) return bad(ok.error().message);
        if (auto ok = preds(op, id, t); !ok) return bad(ok.error().message);

        if (auto type = made_type(op.action)) new_objects_.emplace(id, *type);
        if (op.insert) new_elements_.emplace(id, t.obj);
        if (op.action != Action::Del) {
            // An insert is addressed by its own id, as later updates of the element name it, while
            // any other op is addressed by its key or element; a counter flag marks sets of
            // Counter values, which increments require.
            new_ops_.emplace(
                id, NewOp{t.obj, op.insert ? std::variant<std::string, Id>(id) : t.key,
                          op.action == Action::Set && std::holds_alternative<Counter>(op.value)});
        }
        return {};
    }

  private:
    // What an op refers to: its object and key, in the document when they are there already.
    struct Target {
        // obj is the internal id (the root's by default); doc_obj and doc_elem are indexes, set
        // only when the object or element already exists in the document.
        Id obj = kRootId;
        ObjType type = ObjType::Map;
        std::optional<std::uint32_t> doc_obj;
        std::variant<std::string, Id> key;
        std::optional<std::uint32_t> doc_elem;
    };
    // What the change itself creates, for its later ops to refer to.
    struct NewOp {
        // Where an op of this change wrote, and whether it set a counter, for predecessor checks
        // of later ops in the same change.
        Id obj;
        std::variant<std::string, Id> key;
        bool counter = false;
    };

    // The change's own actor maps to author_ even before it is interned; other actors must already
    // be known.
    std::optional<Id> resolve(const OpId& id) const {
        if (id.actor == change_.actor) return Id{id.counter, author_};
        return impl_.to_internal(id);
    }

    // The object: the root, one in the document, or one an earlier op of the change made.
    Result<void> object(const ChangeOp& op, Id id, Target& t) const {
        // Resolves the object an op targets into t.
        if (op.obj.is_root()) {
            t.doc_obj = 0;
            return {};
        }
        auto resolved = resolve(*op.obj.id);
        // The object must be made by an op with a smaller counter, so an op cannot target itself
        // or a later op's object.
        if (!resolved || resolved->counter >= id.counter) return fail("unknown object");
        t.obj = *resolved;
        if (auto found = impl_.object_index.find(t.obj)) {
            t.doc_obj = *found;
            t.type = impl_.objects[*found].type;
        } else if (auto nit = new_objects_.find(t.obj); nit != new_objects_.end()) {
            t.type = nit->second;
        } else {
            return fail("unknown object");
        }
        return {};
    }

    // The key: a map key of a map or table, or an element (or the head, for inserts) of a list
    // or text.
    Result<void> key(const ChangeOp& op, Id id, Target& t) const {
        // Resolves the key or list element an op targets into t.
        if (const auto* name = std::get_if<std::string>(&op.key)) {
            if (t.type != ObjType::Map && t.type != ObjType::Table) {
                return fail("map key on a " + describe(t.type) + " object");
            }
            if (op.insert) return fail("insert into a " + describe(t.type) + " object");
            if (!valid_utf8(*name)) return fail("map key is not valid UTF-8");
            t.key = *name;
            return {};
        }
        if (t.type != ObjType::List && t.type != ObjType::Text) {
            return fail("list element key on a " + describe(t.type) + " object");
        }
        const auto& elem = std::get<ElemKey>(op.key).elem;
        Id elem_id = kRootId;
        if (elem) {
            auto resolved = resolve(*elem);
            bool found = false;
            // The element must come from an earlier op, and it is looked up in the document first,
            // then among this change's inserts.
            if (resolved && resolved->counter < id.counter) {
                if (t.doc_obj) t.doc_elem = impl_.find_element(*t.doc_obj, *resolved);
                if (t.doc_elem) {
                    found = true;
                } else if (auto nit = new_elements_.find(*resolved); nit != new_elements_.end()) {
                    // An element inserted earlier in the change counts only when it was inserted
                    // into this same object.
                    found = nit->second == t.obj;
                }
            }
            if (!found) return fail("unknown list element");
            elem_id = *resolved;
        } else if (!op.insert) {
            return fail("update of the list head");
        }
        // Inserts must set a value or make an object; an insert that deletes or increments is
        // refused.
        if (op.insert && op.action != Action::Set && !made_type(op.action)) {
            return fail("insert with an action that makes no value");
        }
        t.key = elem_id;
        return {};
    }

    // The value: what the action carries.
    static Result<void> value(const ChangeOp& op) {
        // Checks the value an op carries against its action.
        if (op.action == Action::Inc && !std::holds_alternative<std::int64_t>(op.value)) {
            return fail("increment by a value that is not an integer");
        }
        if (op.action == Action::Set) {
            if (const auto* s = std::get_if<std::string>(&op.value); s && !valid_utf8(*s)) {
                return fail("string value is not valid UTF-8");
            }
        }
        return {};
    }

    // The predecessors: earlier ops on the same key or element.
    Result<void> preds(const ChangeOp& op, Id id, const Target& t) const {
        // Checks that each predecessor is an earlier op on the same key or element.
        if (op.insert && !op.pred.empty()) return fail("insert with predecessors");
        if (op.action == Action::Del && op.pred.empty()) return fail("delete without predecessors");
        // A document keeps deletes only as the successors of what they removed: a value on one
        // could not be saved.
        if (op.action == Action::Del && !std::holds_alternative<Null>(op.value))
            return fail("delete with a value");
        // Holds resolved predecessors so a repeated one fails.
        std::vector<Id> seen;
        for (const OpId& p : op.pred) {
            auto pid = resolve(p);
            if (!pid || pid->counter >= id.counter) return fail("unknown predecessor");
            if (std::find(seen.begin(), seen.end(), *pid) != seen.end())
                return fail("repeated predecessor");
            seen.push_back(*pid);
            // A predecessor is looked for first in the document and then among this change's ops,
            // and counts only if it wrote to the same object and key or element.
            const std::optional<Op> target = find_pred(t, *pid);
            bool found = false;
            bool counter = false;
            if (target) {
                found = true;
                counter = target->action == Action::Set && target->code == detail::kCounter;
            } else if (auto it = new_ops_.find(*pid);
                       it != new_ops_.end() && it->second.obj == t.obj && it->second.key == t.key) {
                found = true;
                counter = it->second.counter;
            }
            if (!found) return fail("unknown predecessor");
            if (op.action == Action::Inc && !counter)
                return fail("increment of a value that is not a counter");
        }
        return {};
    }

    // The document's op `pid` on the target's key or element, if it is there.
    std::optional<Op> find_pred(const Target& t, Id pid) const {
        // Searches only a document object; the insert op and each update of an element are
        // compared, and the last match wins.
        if (!t.doc_obj) return std::nullopt;
        const Object& obj = impl_.objects[*t.doc_obj];
        std::optional<Op> target;
        if (const auto* name = std::get_if<std::string>(&t.key)) {
            if (const MapEntry* entry = impl_.find_entry(obj, *name)) {
                for (const Op& o : entry->ops) {
                    if (o.id() == pid) target = o;
                }
            }
        } else if (t.doc_elem) {
            if (obj.list->elements.id(*t.doc_elem) == pid) target = obj.list->elements.at(*t.doc_elem);
            for (const Op& o : obj.list->updates_of(*t.doc_elem)) {
                if (o.id() == pid) target = o;
            }
        }
        return target;
    }

    const Document::Impl& impl_;
    const Change& change_;
    std::uint32_t author_ = 0;
    detail::ActorState state_;
    std::unordered_map<Id, ObjType, detail::IdHash> new_objects_;
    std::unordered_map<Id, Id, detail::IdHash> new_elements_;  // element -> object
    std::unordered_map<Id, NewOp, detail::IdHash> new_ops_;
};

}  // namespace

// Stops at the first failure. The ops must be checked in order, because each passing op joins the
// maps later ops are checked against.
Result<void> Document::Impl::check_change(const Change& change) const {
    ChangeCheck check(*this, change);
    if (auto ok = check.header(); !ok) return ok;
    for (std::size_t i = 0; i < change.ops.size(); ++i) {
        if (auto ok = check.op(i); !ok) return ok;
    }
    return {};
}

// Relies on check_change having accepted the change against the current document: the lookups
// dereferenced here were shown there to exist, in the document or earlier in the change, and each
// earlier op is applied before the next is resolved.
void Document::Impl::apply_change(const ChangeHash& hash, const Change& change, Bytes contents) {
    // Interned before the ops, so a new author gets the index ChangeCheck gave it (the size of
    // actors).
    const std::uint32_t author = intern_actor(change.actor);
    for (std::size_t i = 0; i < change.ops.size(); ++i) {
        const ChangeOp& op = change.ops[i];
        detail::ResolvedOp r;
        r.obj = *find_object(op.obj);
        r.insert = op.insert;
        r.action = op.action;
        r.value = &op.value;
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            r.key = key;
        } else if (const auto& elem = std::get<ElemKey>(op.key).elem) {
            r.elem = *find_element(r.obj, *to_internal(*elem));
        }
        r.pred.reserve(op.pred.size());
        for (const OpId& p : op.pred) r.pred.push_back(*to_internal(p));
        apply(r, Id{change.start_op + i, author});
    }
    record(hash, change, std::move(contents));
}

// Adds the kept chunks of rows in [saved, log size) to the saved total, then trims, since the
// saved budget may now be exceeded.
void Document::Impl::mark_saved() {
    // The kept chunks of the rows saved now count as saved.
    for (auto it = kept_chunks.lower_bound(static_cast<std::uint32_t>(saved));
         it != kept_chunks.end() && it->first < log.size(); ++it)
        kept_saved_bytes += it->second.size();
    saved = log.size();
    trim_kept_chunks();
}

// ---------------------------------------------------------------------------------------------
// Document

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves are defaulted here, where Impl is a complete type.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// A missing or empty actor option gets a random 16-byte actor.
Document Document::create(Options options) {
    Bytes actor =
        options.actor && !options.actor->empty() ? std::move(*options.actor) : random_actor();
    return Document(std::make_unique<Impl>(std::move(actor), std::move(options.clock_seconds)));
}

namespace {

// The object behind `obj` when it is one of the wanted kinds.
Result<std::uint32_t> object_of(const Document::Impl& impl, const ObjId& obj, bool map, bool list,
                                bool text) {
    // The flags choose which kinds are accepted, and a table counts as a map. The error names the
    // kinds wanted, such as "object is a text, not a list".
    auto index = impl.find_object(obj);
    if (!index) return fail("unknown object");
    const ObjType type = impl.objects[*index].type;
    const bool ok = ((type == ObjType::Map || type == ObjType::Table) && map) ||
                    (type == ObjType::List && list) || (type == ObjType::Text && text);
    if (!ok) {
        std::string wanted = map ? "map" : (list && text) ? "list or text" : list ? "list" : "text";
        return fail("object is a " + describe(type) + ", not a " + wanted);
    }
    return *index;
}

// Local writes refuse empty keys, though ChangeCheck accepts an empty key in a received change.
Result<void> check_key(std::string_view key) {
    if (key.empty()) return fail("empty map key");
    if (!valid_utf8(key)) return fail("map key is not valid UTF-8");
    return {};
}

// Op counters are 64-bit; a received change may have used them up.
Result<void> room_for_ops(const Document::Impl& impl, std::size_t n) {
    // For example, with max_op at UINT64_MAX - 1, room for 2 ops fails and room for 1 passes.
    if (impl.max_op > UINT64_MAX - n) return fail("no op counters left");
    return {};
}

std::string out_of_range(std::size_t index, std::size_t length) {
    return "index " + std::to_string(index) + " is out of range (length " + std::to_string(length) +
           ")";
}

}  // namespace

// Gives an empty optional, not an error, when the key is missing or its values were all deleted;
// with conflicting values the winner (greatest id) is returned.
Result<std::optional<Value>> Document::get(const ObjId& map, std::string_view key) const {
    auto index = object_of(*impl_, map, true, false, false);
    if (!index) return fail(std::move(index).error());
    const Object& obj = impl_->objects[*index];
    const MapEntry* entry = impl_->find_entry(obj, key);
    if (!entry || entry->winner < 0) return std::optional<Value>{};
    return std::optional<Value>{
        impl_->value_of(entry->ops[static_cast<std::size_t>(entry->winner)])};
}

// An index past the visible length gives an empty optional, not an error.
Result<std::optional<Value>> Document::get(const ObjId& list, std::size_t index) const {
    auto obj_index = object_of(*impl_, list, false, true, true);
    if (!obj_index) return fail(std::move(obj_index).error());
    const Object& obj = impl_->objects[*obj_index];
    const ListBody& l = *obj.list;
    if (index >= l.order.visible_size()) return std::optional<Value>{};
    const std::uint32_t node = l.order.visible_at(static_cast<std::uint32_t>(index));
    return std::optional<Value>{impl_->value_of(*l.winner(node))};
}

// Gives every visible op of the key, conflicts included, in ascending id order.
Result<std::vector<ValueWithId>> Document::get_all(const ObjId& map, std::string_view key) const {
    auto index = object_of(*impl_, map, true, false, false);
    if (!index) return fail(std::move(index).error());
    const Object& obj = impl_->objects[*index];
    std::vector<ValueWithId> out;
    if (const MapEntry* entry = impl_->find_entry(obj, key)) {
        for (const Op& op : entry->ops) {
            if (op.visible()) out.push_back({impl_->value_of(op), impl_->to_public(op.id())});
        }
    }
    return out;
}

// The element's own insert op comes first, then its visible updates in stored order.
Result<std::vector<ValueWithId>> Document::get_all(const ObjId& list, std::size_t index) const {
    auto obj_index = object_of(*impl_, list, false, true, true);
    if (!obj_index) return fail(std::move(obj_index).error());
    const Object& obj = impl_->objects[*obj_index];
    std::vector<ValueWithId> out;
    const ListBody& l = *obj.list;
    if (index >= l.order.visible_size()) return out;
    const std::uint32_t node = l.order.visible_at(static_cast<std::uint32_t>(index));
    const Op insert = l.elements.at(node);
    if (insert.visible()) out.push_back({impl_->value_of(insert), impl_->to_public(insert.id())});
    for (const Op& op : l.updates_of(node)) {
        if (op.visible()) out.push_back({impl_->value_of(op), impl_->to_public(op.id())});
    }
    return out;
}

// Keys come in sorted order, since entries are kept sorted; an unknown object or a non-map gives
// an empty list.
std::vector<std::string> Document::keys(const ObjId& map) const {
    std::vector<std::string> out;
    auto index = impl_->find_object(map);
    if (!index) return out;
    const Object& obj = impl_->objects[*index];
    if (!obj.is_map()) return out;
    out.reserve(obj.visible);
    for (const MapEntry& entry : obj.entries) {
        if (entry.winner >= 0) out.emplace_back(impl_->keys[entry.key]);
    }
    return out;
}

// The visible count: keys with a value for maps, visible elements for lists and text; an unknown
// object gives 0.
std::size_t Document::length(const ObjId& obj) const {
    auto index = impl_->find_object(obj);
    if (!index) return 0;
    const Object& o = impl_->objects[*index];
    return o.visible;
}

// Copies the text of a text object; lists and maps are refused.
Result<std::string> Document::text(const ObjId& text) const {
    auto index = object_of(*impl_, text, false, false, true);
    if (!index) return fail(std::move(index).error());
    return std::string(impl_->text_of(impl_->objects[*index]));
}

std::optional<ObjType> Document::object_type(const ObjId& obj) const {
    auto index = impl_->find_object(obj);
    if (!index) return std::nullopt;
    return impl_->objects[*index].type;
}

namespace {

// Sets the visible ops of a key or element as the predecessors of an op that replaces or
// deletes it, in both forms.
void take_visible(const Document::Impl& impl, const Op& op, detail::ResolvedOp& r, ChangeOp& c) {
    // Takes the visible ops of a key or element as predecessors of a new op, in both its internal
    // and public forms.
    if (!op.visible()) return;
    r.pred.push_back(op.id());
    c.pred.push_back(impl.to_public(op.id()));
}

void take_visible(const Document::Impl& impl, const MapEntry& entry, detail::ResolvedOp& r,
                  ChangeOp& c) {
    for (const Op& op : entry.ops) take_visible(impl, op, r, c);
}

void take_visible(const Document::Impl& impl, const ListBody& list, std::uint32_t element,
                  detail::ResolvedOp& r, ChangeOp& c) {
    take_visible(impl, list.elements.at(element), r, c);
    for (const Op& op : list.updates_of(element)) take_visible(impl, op, r, c);
}

// A list or text op on the visible element at `index`.
void target_element(const Document::Impl& impl, const Object& obj, std::uint32_t obj_index,
                    std::size_t index, detail::ResolvedOp& r, ChangeOp& c) {
    // Turns a visible index into the element's node, and its public id into the op's key.
    r.obj = obj_index;
    r.elem = obj.list->order.visible_at(static_cast<std::uint32_t>(index));
    c.key = ElemKey{impl.to_public(obj.list->elements.id(r.elem))};
}

// Builds one map op in both forms. r.key and r.value point into op, which local_op moves into
// pending only after applying r.
Result<Id> map_write(Document::Impl& impl, const ObjId& map, std::string_view key, Action action,
                     Scalar value) {
    auto index = object_of(impl, map, true, false, false);
    if (!index) return fail(std::move(index).error());
    if (auto ok = check_key(key); !ok) return fail(std::move(ok).error());
    if (auto ok = room_for_ops(impl, 1); !ok) return fail(std::move(ok).error());
    const Object& obj = impl.objects[*index];
    ChangeOp op;
    op.obj = map;
    op.key = std::string(key);
    op.action = action;
    op.value = std::move(value);
    detail::ResolvedOp r;
    r.obj = *index;
    r.key = &std::get<std::string>(op.key);
    r.action = action;
    r.value = &op.value;
    if (const MapEntry* entry = impl.find_entry(obj, key)) take_visible(impl, *entry, r, op);
    return impl.local_op(r, std::move(op));
}

}  // namespace

// Values of unknown type and invalid UTF-8 strings are refused before any op is made.
Result<void> Document::put(const ObjId& map, std::string_view key, Scalar value) {
    if (std::holds_alternative<UnknownScalar>(value))
        return fail("cannot write a value of unknown type");
    if (const auto* s = std::get_if<std::string>(&value); s && !valid_utf8(*s)) {
        return fail("string is not valid UTF-8");
    }
    auto id = map_write(*impl_, map, key, Action::Set, std::move(value));
    if (!id) return fail(std::move(id).error());
    return {};
}

Result<ObjId> Document::put_object(const ObjId& map, std::string_view key, ObjType type) {
    // The new object was appended by apply, so its index, the last in objects, is returned as the
    // hint.
    auto id = map_write(*impl_, map, key, make_action(type), Null{});
    if (!id) return fail(std::move(id).error());
    return ObjId{impl_->to_public(*id), static_cast<std::uint32_t>(impl_->objects.size() - 1)};
}

// Inserts a new object into a list; text objects are refused here. An index equal to the length
// appends; otherwise the element before the index is the origin, and index 0 inserts at the head.
Result<ObjId> Document::insert_object(const ObjId& list, std::size_t index, ObjType type) {
    auto obj_index = object_of(*impl_, list, false, true, false);
    if (!obj_index) return fail(std::move(obj_index).error());
    if (auto ok = room_for_ops(*impl_, 1); !ok) return fail(std::move(ok).error());
    const Object& obj = impl_->objects[*obj_index];
    const std::size_t length = obj.list->order.visible_size();
    if (index > length) return fail(out_of_range(index, length));
    ChangeOp op;
    op.obj = list;
    op.insert = true;
    op.action = make_action(type);
    detail::ResolvedOp r;
    r.obj = *obj_index;
    r.insert = true;
    r.action = op.action;
    r.value = &op.value;
    if (index > 0) {
        target_element(*impl_, obj, *obj_index, index - 1, r, op);
    } else {
        op.key = ElemKey{};
    }
    const Id id = impl_->local_op(r, std::move(op));
    return ObjId{impl_->to_public(id), static_cast<std::uint32_t>(impl_->objects.size() - 1)};
}

// pos and del count visible elements, one code point each. Every check, the room for all ops
// included, comes before the first op, so a refused splice changes nothing.
Result<void> Document::splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                   std::string_view insert) {
    auto obj_index = object_of(*impl_, text, false, false, true);
    if (!obj_index) return fail(std::move(obj_index).error());
    if (!valid_utf8(insert)) return fail("text is not valid UTF-8");
    const Object& obj = impl_->objects[*obj_index];
    const ListBody* l = obj.list;
    const std::size_t length = l->order.visible_size();
    if (pos > length) return fail(out_of_range(pos, length));
    if (del > length - pos) {
        return fail("cannot delete " + std::to_string(del) + " code points at " +
                    std::to_string(pos) + " (length " + std::to_string(length) + ")");
    }
    const auto inserted = static_cast<std::size_t>(
        std::count_if(insert.begin(), insert.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    if (auto ok = room_for_ops(*impl_, del + inserted); !ok) return fail(std::move(ok).error());
    // Each delete targets the same position, because the element after a deleted one moves into
    // its place.
    for (std::size_t k = 0; k < del; ++k) {
        ChangeOp op;
        op.obj = text;
        op.action = Action::Del;
        detail::ResolvedOp r;
        r.action = Action::Del;
        r.value = &op.value;
        target_element(*impl_, obj, *obj_index, pos, r, op);
        take_visible(*impl_, *l, r.elem, r, op);
        impl_->local_op(r, std::move(op));
    }
    // Each code point goes after the one before it.
    // (An empty text gets a body of its own here: `l` follows.)
    impl_->writable_list(impl_->objects[*obj_index]).reserve_first_elements(
        impl_->elements_arena(impl_->objects[*obj_index]), inserted, true);
    // Read again because writable_list may have given the object a new body.
    l = obj.list;
    std::uint32_t after = OrderTree::kNone;
    if (pos > 0) after = l->order.visible_at(static_cast<std::uint32_t>(pos - 1));
    for (std::size_t i = 0; i < insert.size();) {
        const std::size_t n = utf8_sequence(insert, i);
        ChangeOp op;
        op.obj = text;
        op.key =
            ElemKey{after == OrderTree::kNone
                        ? std::nullopt
                        : std::optional<OpId>(impl_->to_public(l->elements.id(after)))};
        op.insert = true;
        op.action = Action::Set;
        op.value = std::string(insert.substr(i, n));
        detail::ResolvedOp r;
        r.obj = *obj_index;
        r.elem = after;
        r.insert = true;
        r.value = &op.value;
        impl_->local_op(r, std::move(op));
        // The element just inserted has the highest element index, so the next code point goes
        // after it and the text keeps its order.
        after = static_cast<std::uint32_t>(l->elements.size() - 1);
        i += n;
    }
    return {};
}

// Deleting a missing or already deleted key succeeds and makes no op.
Result<void> Document::delete_key(const ObjId& map, std::string_view key) {
    auto index = object_of(*impl_, map, true, false, false);
    if (!index) return fail(std::move(index).error());
    const Object& obj = impl_->objects[*index];
    const MapEntry* entry = impl_->find_entry(obj, key);
    if (!entry || entry->winner < 0) return {};
    if (auto ok = room_for_ops(*impl_, 1); !ok) return fail(std::move(ok).error());
    ChangeOp op;
    op.obj = map;
    op.key = std::string(key);
    op.action = Action::Del;
    detail::ResolvedOp r;
    r.obj = *index;
    r.key = &std::get<std::string>(op.key);
    r.action = Action::Del;
    r.value = &op.value;
    take_visible(*impl_, *entry, r, op);
    impl_->local_op(r, std::move(op));
    return {};
}

// Unlike get, an index past the end is an error here.
Result<void> Document::delete_index(const ObjId& list, std::size_t index) {
    auto obj_index = object_of(*impl_, list, false, true, true);
    if (!obj_index) return fail(std::move(obj_index).error());
    const Object& obj = impl_->objects[*obj_index];
    const std::size_t length = obj.list->order.visible_size();
    if (index >= length) return fail(out_of_range(index, length));
    if (auto ok = room_for_ops(*impl_, 1); !ok) return fail(std::move(ok).error());
    ChangeOp op;
    op.obj = list;
    op.action = Action::Del;
    detail::ResolvedOp r;
    r.action = Action::Del;
    r.value = &op.value;
    target_element(*impl_, obj, *obj_index, index, r, op);
    take_visible(*impl_, *obj.list, r.elem, r, op);
    impl_->local_op(r, std::move(op));
    return {};
}

std::optional<ChangeHash> Document::commit(std::optional<std::string> message) {
    return impl_->commit(std::move(message));
}

// Gives nullopt for the root and for unknown objects. The parent is left unset when the holder is
// the root. The key is found by the make op whose id is the object's, and for a list holder no key
// is set.
std::optional<ObjPlace> Document::place_of(const ObjId& obj) const {
    const Impl& impl = *impl_;
    const auto index = impl.find_object(obj);
    if (!index || *index == 0) return std::nullopt;
    const detail::Object& o = impl.objects[*index];
    const detail::Object& holder = impl.objects[o.parent];
    ObjPlace place;
    if (o.parent != 0) place.parent = ObjId{impl.to_public(holder.id()), o.parent};
    if (holder.is_map()) {
        for (const detail::MapEntry& entry : holder.entries) {
            for (const detail::Op& op : entry.ops) {
                if (op.id() == o.id()) {
                    place.key = std::string(impl.keys[entry.key]);
                    return place;
                }
            }
        }
    }
    return place;
}

// Clearing the signer also clears its id.
void Document::set_change_signer(ChangeSigner signer, Bytes signer_id) {
    impl_->signer = std::move(signer);
    impl_->signer_id = impl_->signer ? std::move(signer_id) : Bytes{};
}

std::span<const std::uint8_t> Document::signer_id() const {
    return impl_->signer_id;
}

void Document::set_received_check(ReceivedCheck check, ReceivedSettle settle) {
    impl_->received_check = std::move(check);
    impl_->received_settle = std::move(settle);
}

// Commits pending local ops first, so the heads include them.
std::vector<ChangeHash> Document::heads() {
    impl_->commit(std::nullopt);
    return impl_->heads;
}

std::span<const std::uint8_t> Document::actor() const {
    return impl_->actors[impl_->local];
}

std::vector<Change> Document::changes() const {
    std::vector<Change> out;
    out.reserve(impl_->log.size());
    // A loaded document whose history check failed has only the changes made since.
    const std::size_t from = impl_->ensure_history() ? 0 : impl_->loaded_rows;
    // Rebuilds each logged change from the starting row; the rebuild is expected to succeed, and
    // only debug builds assert it.
    auto ok = impl_->rebuild(from, [&](std::size_t, Change&& change) -> Result<void> {
        out.push_back(std::move(change));
        return {};
    });
    assert(ok);
    (void)ok;
    return out;
}

std::size_t Document::change_count() const {
    return impl_->log.size();
}

std::size_t Document::queued_changes() const {
    return impl_->waiting.size();
}

// Reports Pending while the history job runs and Failed with the message when ensure_history
// fails; otherwise the default result.
HistoryCheck Document::history_check() {
    Impl& impl = *impl_;
    if (impl.history_job && !impl.history_job->done()) return {HistoryCheck::State::Pending, {}};
    if (auto ok = impl.ensure_history(); !ok) return {HistoryCheck::State::Failed, ok.error().message};
    return {};
}

// Encodes and hashes each change to size the batch, refuses a batch with more rows than its
// encoded bytes allow, then passes it to receive. Running out of memory gives an error, not an
// exception.
Result<void> Document::apply_changes(std::vector<Change> changes) {
    try {
        std::vector<Impl::Queued> batch;
        batch.reserve(changes.size());
        // The changes' rows against the budget of their encoded size, as a peer's chunks are
        // counted; a change repeated, or one the document has, counts nothing.
        std::size_t encoded = 0;
        // For example, the same change given twice adds its rows once, and its bytes twice.
        std::size_t rows = 0;
        std::unordered_set<ChangeHash, detail::ChangeHashHash> seen;
        for (Change& change : changes) {
            Bytes contents = encode_change_contents(change);
            const ChangeHash hash =
                codec::chunk_hash(static_cast<std::uint8_t>(codec::ChunkType::Change), contents);
            encoded += contents.size();
            if (seen.insert(hash).second && !impl_->change_index.contains(hash))
                rows += detail::change_rows(change);
            batch.push_back({hash, std::move(change), std::move(contents)});
        }
        const IncomingBudget budget = IncomingBudget::for_bytes(encoded);
        if (rows > budget.rows) {
            return fail("the changes bring " + std::to_string(rows) + " rows in " +
                        std::to_string(encoded) + " bytes, more than the " +
                        std::to_string(budget.rows) + " those bytes allow");
        }
        return impl_->receive(std::move(batch));
    } catch (const std::bad_alloc&) {
        return fail("out of memory while applying " + std::to_string(changes.size()) +
                    " change(s)");
    }
}

// Applies what can be applied and queues changes with missing deps. When a change is refused, it
// stops: changes of this call still waiting are dropped, while those of earlier calls are kept for
// the next call.
Result<void> Document::Impl::receive(std::vector<Queued> batch) {
    // Pending local ops are committed first, so they form a change before the received ones.
    commit(std::nullopt);
    // This call's changes that went to wait: dropped again when one of the call's changes fails.
    std::vector<ChangeHash> fresh;
    // Changes whose deps are all applied, in the order to apply them.
    std::vector<Queued> ready;
    // Applies ready changes in order; each application can release waiting changes, which join the
    // end of ready.
    const auto drain = [&]() -> Result<void> {
        for (std::size_t next = 0; next < ready.size(); ++next) {
            Queued q = std::move(ready[next]);
            if (auto ok = check_change(q.change); !ok) {
                // Changes of earlier calls that became ready wait for the next call.
                for (std::size_t k = next + 1; k < ready.size(); ++k) {
                    // Changes of this call are skipped here; dropped() removes them from waiting.
                    if (std::find(fresh.begin(), fresh.end(), ready[k].hash) != fresh.end())
                        continue;
                    stalled.push_back(ready[k].hash);
                    waiting.emplace(ready[k].hash,
                                    Waiting{std::move(ready[k].change), 0, arrivals++,
                                            std::move(ready[k].contents)});
                }
                ready.clear();
                return ok;
            }
            apply_change(q.hash, q.change, std::move(q.contents));
            // What waited for this change and waits for nothing else now, in the order it came.
            auto it = needed_by.find(q.hash);
            // needed_by maps a missing hash to the changes waiting for it; once it is applied, its
            // entry is no longer needed.
            if (it == needed_by.end()) continue;
            std::vector<std::pair<std::uint64_t, ChangeHash>> released;
            for (const ChangeHash& w : it->second) {
                auto wi = waiting.find(w);
                if (wi != waiting.end() && --wi->second.missing == 0)
                    released.emplace_back(wi->second.order, w);
            }
            needed_by.erase(it);
            // Released changes become ready in order of arrival, not hash order.
            std::sort(released.begin(), released.end());
            for (const auto& r : released) {
                auto wi = waiting.find(r.second);
                ready.push_back(
                    {r.second, std::move(wi->second.change), std::move(wi->second.contents)});
                waiting.erase(wi);
            }
        }
        ready.clear();
        return {};
    };
    const auto dropped = [&](Result<void> error) {
        for (const ChangeHash& h : fresh) {
            if (waiting.contains(h)) drop_waiting(h);
        }
        return error;
    };
    // Changes that were ready when an earlier call stopped at a refused change.
    for (const ChangeHash& h : std::exchange(stalled, {})) {
        // Only changes still waiting with no missing deps are taken back.
        if (auto it = waiting.find(h); it != waiting.end() && it->second.missing == 0) {
            ready.push_back({h, std::move(it->second.change), std::move(it->second.contents)});
            waiting.erase(it);
        }
    }
    if (auto ok = drain(); !ok) return dropped(std::move(ok));
    // A known history mismatch refuses all further received changes.
    if (history_problem) return fail("the document's history does not match its heads: " + *history_problem);
    for (Queued& q : batch) {
        // A loaded document whose history is still being checked knows the hashes of its heads
        // only: a change that names another, or that may be one of its changes again, waits for
        // the check.
        if (history_job && !history_known_for(q.change)) {
            if (auto ok = ensure_history(); !ok) {
                return dropped(fail("the document's history does not match its heads: " + ok.error().message));
            }
        }
        // A change already applied or already waiting is skipped without error.
        if (change_index.contains(q.hash) || waiting.contains(q.hash)) continue;
        std::vector<ChangeHash> missing;
        for (const ChangeHash& d : q.change.deps) {
            if (!change_index.contains(d) &&
                std::find(missing.begin(), missing.end(), d) == missing.end()) {
                missing.push_back(d);
            }
        }
        if (missing.empty()) {
            ready.push_back(std::move(q));
            if (auto ok = drain(); !ok) return dropped(std::move(ok));
            continue;
        }
        // Each missing dep is counted once, so missing.size() drops to 0 exactly when the last one
        // is applied.
        for (const ChangeHash& d : missing) needed_by[d].push_back(q.hash);
        waiting.emplace(q.hash, Waiting{std::move(q.change), missing.size(), arrivals++,
                                        std::move(q.contents)});
        fresh.push_back(q.hash);
    }
    return {};
}

// True when every dep is known and the change's seq is past the author's last, so the change
// cannot be one already in the unchecked history; an unknown author always passes.
bool Document::Impl::history_known_for(const Change& change) const {
    for (const ChangeHash& d : change.deps) {
        if (!change_index.contains(d)) return false;
    }
    const auto author = find_actor(change.actor);
    return !author || change.seq > actor_state[*author].seq;
}

// Receives one change through the batch path.
Result<void> Document::Impl::receive(Queued change) {
    std::vector<Queued> one;
    one.push_back(std::move(change));
    return receive(std::move(one));
}

// The hash must be waiting, since the lookup is not checked. It is removed from each dep's
// needed_by list, and a list left empty is erased.
Change Document::Impl::drop_waiting(const ChangeHash& hash) {
    auto it = waiting.find(hash);
    Change change = std::move(it->second.change);
    waiting.erase(it);
    for (const ChangeHash& d : change.deps) {
        auto nb = needed_by.find(d);
        if (nb == needed_by.end()) continue;
        std::erase(nb->second, hash);
        if (nb->second.empty()) needed_by.erase(nb);
    }
    return change;
}

// Scans all waiting changes for the smallest arrival order; nullopt when none wait.
std::optional<ChangeHash> Document::Impl::first_waiting() const {
    const std::pair<const ChangeHash, Waiting>* first = nullptr;
    for (const auto& w : waiting) {
        if (!first || w.second.order < first->second.order) first = &w;
    }
    if (!first) return std::nullopt;
    return first->first;
}

}  // namespace automerge_doc
