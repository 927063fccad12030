#include "automerge_doc/document.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::Element;
using detail::Id;
using detail::ListBody;
using detail::kRootId;
using detail::MapEntry;
using detail::Object;
using detail::Op;
using detail::OrderTree;

namespace {

using detail::made_type;

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBC";  // U+FFFC

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid (overlong forms,
// surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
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
    if (left < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    }
    return n;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

Error error(std::string message) { return Error{std::move(message)}; }

auto fail(std::string message) { return welm::unexpected(error(std::move(message))); }


Action make_action(ObjType type) {
    switch (type) {
        case ObjType::Map: return Action::MakeMap;
        case ObjType::List: return Action::MakeList;
        case ObjType::Text: return Action::MakeText;
        case ObjType::Table: return Action::MakeTable;
    }
    return Action::MakeMap;
}

Bytes random_actor() {
    std::random_device rd;
    Bytes actor(16);
    for (std::size_t i = 0; i < actor.size(); i += 4) {
        const std::uint32_t r = rd();
        for (std::size_t k = 0; k < 4; ++k) actor[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    return actor;
}

std::int64_t system_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string describe(ObjType type) {
    switch (type) {
        case ObjType::Map: return "map";
        case ObjType::Table: return "table";
        case ObjType::List: return "list";
        case ObjType::Text: return "text";
    }
    return "object";
}

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Recomputes a map entry's winner: the visible op with the greatest id (ops are ascending).
void settle(MapEntry& entry) {
    entry.winner = -1;
    for (std::size_t i = entry.ops.size(); i-- > 0;) {
        if (entry.ops[i].visible()) {
            entry.winner = static_cast<std::int32_t>(i);
            return;
        }
    }
}

// The same for an element: every update has a greater id than the insert op.
void settle(ListBody& list, std::uint32_t element) {
    Element& el = list.elements[element];
    el.winner = -1;
    const std::vector<Op>& updates = list.updates_of(element);
    for (std::size_t i = updates.size(); i-- > 0;) {
        if (updates[i].visible()) {
            el.winner = static_cast<std::int32_t>(i + 1);
            return;
        }
    }
    if (el.insert.visible()) el.winner = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Impl: actors, ids, objects

Document::Impl::Impl(Bytes actor, std::function<std::int64_t()> clock_seconds)
    : clock(std::move(clock_seconds)) {
    local = intern_actor(actor);
    Object& root = objects.emplace_back();
    root.type = ObjType::Map;
    root.set_id(kRootId);
}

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

std::optional<std::uint32_t> Document::Impl::find_actor(std::span<const std::uint8_t> actor) const {
    if (!actors.empty()) {
        const Bytes& mine = actors[local];
        if (std::equal(actor.begin(), actor.end(), mine.begin(), mine.end())) return local;
    }
    auto it = actor_lookup.find(actor);
    if (it == actor_lookup.end()) return std::nullopt;
    return it->second;
}

std::optional<Id> Document::Impl::to_internal(const OpId& id) const {
    auto actor = find_actor(id.actor);
    if (!actor) return std::nullopt;
    return Id{id.counter, *actor};
}

std::optional<std::uint32_t> Document::Impl::find_object(const ObjId& obj) const {
    if (obj.is_root()) return 0;
    if (obj.hint != 0 && obj.hint < objects.size()) {
        const Object& o = objects[obj.hint];
        if (o.counter == obj.id->counter && actors[o.actor] == obj.id->actor) return obj.hint;
    }
    auto id = to_internal(*obj.id);
    if (!id) return std::nullopt;
    auto it = object_index.find(*id);
    if (it == object_index.end()) return std::nullopt;
    return it->second;
}

std::uint32_t Document::Impl::create_object(Id id, ObjType type) {
    const auto index = static_cast<std::uint32_t>(objects.size());
    Object& obj = objects.emplace_back();
    obj.type = type;
    obj.set_id(id);
    if (!obj.is_map()) obj.list = new (arena.allocate(sizeof(ListBody), alignof(ListBody))) ListBody();
    object_index.emplace(id, index);
    return index;
}

std::uint32_t Document::Impl::intern_key(std::string_view key) {
    if (auto it = key_index.find(key); it != key_index.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(keys.size());
    const std::string& stored = key_store.emplace_back(key);
    keys.push_back(stored);
    key_index.emplace(keys.back(), index);
    return index;
}

void Document::Impl::store_value(Op& op, const Scalar& value) {
    const auto bytes = [&](std::string_view b, std::uint8_t code) {
        op.code = code;
        if (b.size() <= sizeof op.payload) {
            op.size = static_cast<std::uint8_t>(b.size());
            op.payload = 0;
            if (!b.empty()) std::memcpy(&op.payload, b.data(), b.size());
        } else {
            op.size = Op::kLong;
            op.payload = long_values.add(b);
        }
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
            std::memcpy(&op.payload, &v, sizeof v);
        }
        void operator()(const std::string& v) const { b(v, detail::kString); }
        void operator()(const ByteString& v) const {
            b(std::string_view(reinterpret_cast<const char*>(v.value.data()), v.value.size()), detail::kBytes);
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

Scalar Document::Impl::carried_value(const Op& op) const {
    if (op.action == Action::Set || op.action == Action::Inc) return scalar_of(op);
    if (op.flags & Op::kMakeValue) return make_values.at(op.id());
    return Null{};
}

Scalar Document::Impl::scalar_of(const Op& op) const {
    switch (op.code) {
        case detail::kNull: return Null{};
        case detail::kFalse: return false;
        case detail::kTrue: return true;
        case detail::kUint: return Uint{op.payload};
        case detail::kInt: return static_cast<std::int64_t>(op.payload);
        case detail::kF64: {
            double d;
            std::memcpy(&d, &op.payload, sizeof d);
            return d;
        }
        case detail::kString: return std::string(value_bytes(op));
        case detail::kBytes: {
            const std::string_view b = value_bytes(op);
            return ByteString{Bytes(b.begin(), b.end())};
        }
        case detail::kCounter: return Counter{static_cast<std::int64_t>(op.payload)};
        case detail::kTimestamp: return Timestamp{static_cast<std::int64_t>(op.payload)};
        default: {
            const std::string_view b = value_bytes(op);
            return UnknownScalar{op.code, Bytes(b.begin(), b.end())};
        }
    }
}

std::optional<std::uint32_t> Document::Impl::find_element(std::uint32_t obj_index, Id elem) const {
    const ListBody& list = *objects[obj_index].list;
    if (!list.element_ids) {
        list.element_ids = std::make_unique<std::unordered_map<Id, std::uint32_t, detail::IdHash>>();
        list.element_ids->reserve(list.elements.size());
        for (std::uint32_t i = 0; i < list.elements.size(); ++i) {
            list.element_ids->emplace(list.elements[i].insert.id(), i);
        }
    }
    auto it = list.element_ids->find(elem);
    if (it == list.element_ids->end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Impl: reads

const MapEntry* Document::Impl::find_entry(const Object& obj, std::string_view key) const {
    auto it = std::lower_bound(obj.entries.begin(), obj.entries.end(), key,
                               [this](const MapEntry& e, std::string_view k) { return keys[e.key] < k; });
    if (it == obj.entries.end() || keys[it->key] != key) return nullptr;
    return &*it;
}

Value Document::Impl::value_of(const Op& op) const {
    if (auto type = made_type(op.action)) {
        return ObjRef{*type, ObjId{to_public(op.id()), static_cast<std::uint32_t>(op.payload)}};
    }
    if (op.code == detail::kCounter) {
        const detail::Successors* succ = successors_of(op);
        return Scalar{Counter{wrapping_add(static_cast<std::int64_t>(op.payload), succ ? succ->increments : 0)}};
    }
    return scalar_of(op);
}

void Document::Impl::build_text(const Object& obj) const {
    const ListBody& list = *obj.list;
    const auto piece = [&](std::uint32_t n) {
        const Op& op = list.op_at(n, list.elements[n].winner);
        const bool text = op.action == Action::Set && op.code == detail::kString;
        return text ? value_bytes(op) : kReplacementChar;
    };
    std::size_t size = 0;
    list.order.for_each_visible([&](std::uint32_t n) { size += piece(n).size(); });
    if (size > list.text_capacity) {
        const std::size_t room = std::max<std::size_t>({size, std::size_t{list.text_capacity} * 2, 16});
        list.text_room = static_cast<char*>(arena.allocate(room, 1));
        list.text_capacity = static_cast<std::uint32_t>(room);
    }
    char* out = list.text_room;
    list.order.for_each_visible([&](std::uint32_t n) {
        const std::string_view p = piece(n);
        std::memcpy(out, p.data(), p.size());
        out += p.size();
    });
    obj.text = list.text_room ? list.text_room : "";
    obj.text_size = static_cast<std::uint32_t>(size);
}

// ---------------------------------------------------------------------------------------------
// Impl: applying ops

void Document::Impl::add_successor(Op& target, Id succ, Action action, const Scalar& value) {
    detail::Successors& s = successors[target.id()];
    target.flags |= Op::kHasSucc;
    auto pos = std::lower_bound(s.ids.begin(), s.ids.end(), succ, [this](Id a, Id b) { return less(a, b); });
    s.ids.insert(pos, succ);
    if (action == Action::Inc) {
        if (const auto* amount = std::get_if<std::int64_t>(&value)) {
            s.increments = wrapping_add(s.increments, *amount);
        }
    } else {
        target.flags |= Op::kHidden;
    }
}

void Document::Impl::insert_element(const detail::ResolvedOp& op, Id id, std::uint32_t made) {
    ListBody& list = *objects[op.obj].list;
    const auto index = static_cast<std::uint32_t>(list.elements.size());
    Element& el = list.elements.emplace_back(elements_arena(objects[op.obj]));
    el.origin = op.elem;
    el.insert.counter = id.counter;
    el.insert.actor = id.actor;
    el.insert.action = op.action;
    if (made_type(op.action)) {
        el.insert.payload = made;
        note_make_value(el.insert, *op.value);
    } else {
        store_value(el.insert, *op.value);
    }
    settle(list, index);
    list.order.add_node(el.winner >= 0);

    // The new element goes right after its origin, past every element with a greater id
    // (later concurrent inserts at the same place and what was inserted after them).
    std::uint32_t next = op.elem == OrderTree::kNone ? list.order.first() : list.order.next(op.elem);
    while (next != OrderTree::kNone && less(id, list.elements[next].insert.id())) {
        next = list.order.next(next);
    }
    list.order.insert_before(index, next);
    if (list.element_ids) list.element_ids->emplace(id, index);
}

void Document::Impl::apply(const detail::ResolvedOp& op, Id id) {
    Object& obj = objects[op.obj];
    const auto made = made_type(op.action);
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
        auto it = std::lower_bound(obj.entries.begin(), obj.entries.end(), std::string_view(*op.key),
                                   [this](const MapEntry& e, std::string_view k) { return keys[e.key] < k; });
        if (it == obj.entries.end() || keys[it->key] != *op.key) {
            MapEntry fresh;
            fresh.key = intern_key(*op.key);
            it = obj.entries.insert(&arena, it, std::move(fresh));
        }
        MapEntry& entry = *it;
        const bool was_visible = entry.winner >= 0;
        for (const Id& p : op.pred) {
            for (Op& target : entry.ops) {
                if (target.id() == p) {
                    add_successor(target, id, op.action, *op.value);
                    break;
                }
            }
        }
        if (op.action != Action::Del) {
            entry.ops.insert(std::lower_bound(entry.ops.begin(), entry.ops.end(), id, by_id), stored());
        }
        settle(entry);
        const bool is_visible = entry.winner >= 0;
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
        obj.text = nullptr;
    } else {
        ListBody& list = *obj.list;
        Element& el = list.elements[op.elem];
        for (const Id& p : op.pred) {
            if (el.insert.id() == p) {
                add_successor(el.insert, id, op.action, *op.value);
                continue;
            }
            if (!(el.insert.flags & Op::kHasUpdates)) continue;
            for (Op& target : list.updates_for(op.elem)) {
                if (target.id() == p) {
                    add_successor(target, id, op.action, *op.value);
                    break;
                }
            }
        }
        if (op.action != Action::Del) {
            std::vector<Op>& updates = list.updates_for(op.elem);
            updates.insert(std::lower_bound(updates.begin(), updates.end(), id, by_id), stored());
        }
        settle(list, op.elem);
        list.order.set_visible(op.elem, list.elements[op.elem].winner >= 0);
        obj.visible = list.order.visible_size();
        obj.text = nullptr;
    }
    if (made) create_object(id, *made);
    if (id.counter > max_op) max_op = id.counter;
}

// ---------------------------------------------------------------------------------------------
// Impl: local transactions and the change log

Id Document::Impl::local_op(const detail::ResolvedOp& resolved, ChangeOp&& op) {
    if (pending.empty()) pending_start = max_op + 1;
    const Id id{max_op + 1, local};
    apply(resolved, id);
    pending.push_back(std::move(op));
    return id;
}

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
    const ChangeHash hash =
        codec::chunk_hash(static_cast<std::uint8_t>(codec::ChunkType::Change), contents);
    record(hash, change, std::move(contents));
    return hash;
}

void Document::Impl::record(const ChangeHash& hash, const Change& change, Bytes contents) {
    const std::uint32_t author = *find_actor(change.actor);
    detail::ActorState& state = actor_state[author];
    state.seq = change.seq;
    if (!change.ops.empty()) {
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
    logged.message = change.message;
    logged.extra = change.extra;
    change_index.emplace(hash, log.size());
    if (!contents.empty()) keep_chunk(static_cast<std::uint32_t>(log.size()), std::move(contents));
    log.push_back(std::move(logged));
}

void Document::Impl::keep_chunk(std::uint32_t row, Bytes contents) const {
    if (contents.size() > kKeptChunkBytes) return;
    kept_chunk_bytes += contents.size();
    kept_chunks.insert_or_assign(row, std::move(contents));
    while (kept_chunk_bytes > kKeptChunkBytes) {
        kept_chunk_bytes -= kept_chunks.begin()->second.size();
        kept_chunks.erase(kept_chunks.begin());
    }
}

// ---------------------------------------------------------------------------------------------
// Impl: received changes

bool Document::Impl::deps_ready(const Change& change) const {
    return std::all_of(change.deps.begin(), change.deps.end(),
                       [this](const ChangeHash& d) { return change_index.contains(d); });
}

Result<void> Document::Impl::check_change(const Change& change) const {
    if (change.actor.empty()) return fail("change has an empty actor id");
    const auto known_author = find_actor(change.actor);
    // An author seen for the first time gets the next index when the change is applied.
    const std::uint32_t author =
        known_author ? *known_author : static_cast<std::uint32_t>(actors.size());
    const detail::ActorState state = known_author ? actor_state[*known_author] : detail::ActorState{};
    if (change.seq != state.seq + 1) {
        return fail("change seq " + std::to_string(change.seq) + " does not follow seq " +
                    std::to_string(state.seq) + " of its actor");
    }
    if (change.start_op == 0) return fail("change start op is 0");
    if (!change.ops.empty()) {
        if (change.start_op <= state.max_op) {
            return fail("change start op " + std::to_string(change.start_op) +
                        " does not follow op " + std::to_string(state.max_op) + " of its actor");
        }
        if (change.start_op + (change.ops.size() - 1) < change.start_op) {
            return fail("change op counters overflow");
        }
    }

    const auto resolve = [&](const OpId& id) -> std::optional<Id> {
        if (id.actor == change.actor) return Id{id.counter, author};
        return to_internal(id);
    };

    // What the change itself creates, for its later ops to refer to.
    struct NewOp {
        Id obj;
        std::variant<std::string, Id> key;
        bool counter = false;
    };
    std::unordered_map<Id, ObjType, detail::IdHash> new_objects;
    std::unordered_map<Id, Id, detail::IdHash> new_elements;  // element -> object
    std::unordered_map<Id, NewOp, detail::IdHash> new_ops;

    for (std::size_t i = 0; i < change.ops.size(); ++i) {
        const ChangeOp& op = change.ops[i];
        const Id id{change.start_op + i, author};
        const std::string where = "op " + std::to_string(i) + " of the change: ";
        const auto bad = [&](std::string what) { return fail(where + what); };

        if (op.action == Action::Mark) return bad("marks are not supported");
        if (static_cast<std::uint8_t>(op.action) > 7) return bad("unknown action");
        if (op.expand || op.mark_name) return bad("mark fields on an op that is not a mark");

        // The object.
        Id obj_id = kRootId;
        ObjType obj_type = ObjType::Map;
        std::optional<std::uint32_t> doc_obj;
        if (op.obj.is_root()) {
            doc_obj = 0;
        } else {
            auto resolved = resolve(*op.obj.id);
            if (!resolved || resolved->counter >= id.counter) return bad("unknown object");
            obj_id = *resolved;
            if (auto it = object_index.find(obj_id); it != object_index.end()) {
                doc_obj = it->second;
                obj_type = objects[it->second].type;
            } else if (auto nit = new_objects.find(obj_id); nit != new_objects.end()) {
                obj_type = nit->second;
            } else {
                return bad("unknown object");
            }
        }

        // The key.
        std::variant<std::string, Id> key;
        std::optional<std::uint32_t> doc_elem;
        if (const auto* name = std::get_if<std::string>(&op.key)) {
            if (obj_type != ObjType::Map && obj_type != ObjType::Table) {
                return bad("map key on a " + describe(obj_type) + " object");
            }
            if (op.insert) return bad("insert into a " + describe(obj_type) + " object");
            if (!valid_utf8(*name)) return bad("map key is not valid UTF-8");
            key = *name;
        } else {
            if (obj_type != ObjType::List && obj_type != ObjType::Text) {
                return bad("list element key on a " + describe(obj_type) + " object");
            }
            const auto& elem = std::get<ElemKey>(op.key).elem;
            Id elem_id = kRootId;
            if (elem) {
                auto resolved = resolve(*elem);
                bool found = false;
                if (resolved && resolved->counter < id.counter) {
                    if (doc_obj) doc_elem = find_element(*doc_obj, *resolved);
                    if (doc_elem) {
                        found = true;
                    } else if (auto nit = new_elements.find(*resolved); nit != new_elements.end()) {
                        found = nit->second == obj_id;
                    }
                }
                if (!found) return bad("unknown list element");
                elem_id = *resolved;
            } else if (!op.insert) {
                return bad("update of the list head");
            }
            if (op.insert && op.action != Action::Set && !made_type(op.action)) {
                return bad("insert with an action that makes no value");
            }
            key = elem_id;
        }

        // The value.
        if (op.action == Action::Inc && !std::holds_alternative<std::int64_t>(op.value)) {
            return bad("increment by a value that is not an integer");
        }
        if (op.action == Action::Set) {
            if (const auto* s = std::get_if<std::string>(&op.value); s && !valid_utf8(*s)) {
                return bad("string value is not valid UTF-8");
            }
        }

        // The predecessors: earlier ops on the same key or element.
        if (op.insert && !op.pred.empty()) return bad("insert with predecessors");
        if (op.action == Action::Del && op.pred.empty()) return bad("delete without predecessors");
        // A document keeps deletes only as the successors of what they removed: a value on one
        // could not be saved.
        if (op.action == Action::Del && !std::holds_alternative<Null>(op.value)) return bad("delete with a value");
        std::vector<Id> seen;
        for (const OpId& p : op.pred) {
            auto pid = resolve(p);
            if (!pid || pid->counter >= id.counter) return bad("unknown predecessor");
            if (std::find(seen.begin(), seen.end(), *pid) != seen.end()) {
                return bad("repeated predecessor");
            }
            seen.push_back(*pid);
            const Op* target = nullptr;
            if (doc_obj) {
                const Object& obj = objects[*doc_obj];
                if (const auto* name = std::get_if<std::string>(&key)) {
                    if (const MapEntry* entry = find_entry(obj, *name)) {
                        for (const Op& o : entry->ops) {
                            if (o.id() == *pid) target = &o;
                        }
                    }
                } else if (doc_elem) {
                    const Element& el = obj.list->elements[*doc_elem];
                    if (el.insert.id() == *pid) target = &el.insert;
                    for (const Op& o : obj.list->updates_of(*doc_elem)) {
                        if (o.id() == *pid) target = &o;
                    }
                }
            }
            bool found = false;
            bool counter = false;
            if (target) {
                found = true;
                counter = target->action == Action::Set && target->code == detail::kCounter;
            } else if (auto it = new_ops.find(*pid);
                       it != new_ops.end() && it->second.obj == obj_id && it->second.key == key) {
                found = true;
                counter = it->second.counter;
            }
            if (!found) return bad("unknown predecessor");
            if (op.action == Action::Inc && !counter) {
                return bad("increment of a value that is not a counter");
            }
        }

        if (auto type = made_type(op.action)) new_objects.emplace(id, *type);
        if (op.insert) new_elements.emplace(id, obj_id);
        if (op.action != Action::Del) {
            new_ops.emplace(id, NewOp{obj_id, op.insert ? std::variant<std::string, Id>(id) : key,
                                      op.action == Action::Set &&
                                          std::holds_alternative<Counter>(op.value)});
        }
    }
    return {};
}

void Document::Impl::apply_change(const ChangeHash& hash, const Change& change, Bytes contents) {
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

// ---------------------------------------------------------------------------------------------
// Document

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::create(Options options) {
    Bytes actor = options.actor && !options.actor->empty() ? std::move(*options.actor) : random_actor();
    return Document(std::make_unique<Impl>(std::move(actor), std::move(options.clock_seconds)));
}

namespace {

// The object behind `obj` when it is one of the wanted kinds.
Result<std::uint32_t> object_of(const Document::Impl& impl, const ObjId& obj, bool map, bool list,
                                bool text) {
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

Result<void> check_key(std::string_view key) {
    if (key.empty()) return fail("empty map key");
    if (!valid_utf8(key)) return fail("map key is not valid UTF-8");
    return {};
}

// Op counters are 64-bit; a received change may have used them up.
Result<void> room_for_ops(const Document::Impl& impl, std::size_t n) {
    if (impl.max_op > UINT64_MAX - n) return fail("no op counters left");
    return {};
}

std::string out_of_range(std::size_t index, std::size_t length) {
    return "index " + std::to_string(index) + " is out of range (length " + std::to_string(length) +
           ")";
}

}  // namespace

Result<std::optional<Value>> Document::get(const ObjId& map, std::string_view key) const {
    auto index = object_of(*impl_, map, true, false, false);
    if (!index) return welm::unexpected(std::move(index).error());
    const Object& obj = impl_->objects[*index];
    const MapEntry* entry = impl_->find_entry(obj, key);
    if (!entry || entry->winner < 0) return std::optional<Value>{};
    return std::optional<Value>{impl_->value_of(entry->ops[static_cast<std::size_t>(entry->winner)])};
}

Result<std::optional<Value>> Document::get(const ObjId& list, std::size_t index) const {
    auto obj_index = object_of(*impl_, list, false, true, true);
    if (!obj_index) return welm::unexpected(std::move(obj_index).error());
    const Object& obj = impl_->objects[*obj_index];
    const ListBody& l = *obj.list;
    if (index >= l.order.visible_size()) return std::optional<Value>{};
    const std::uint32_t node = l.order.visible_at(static_cast<std::uint32_t>(index));
    return std::optional<Value>{impl_->value_of(l.op_at(node, l.elements[node].winner))};
}

Result<std::vector<ValueWithId>> Document::get_all(const ObjId& map, std::string_view key) const {
    auto index = object_of(*impl_, map, true, false, false);
    if (!index) return welm::unexpected(std::move(index).error());
    const Object& obj = impl_->objects[*index];
    std::vector<ValueWithId> out;
    if (const MapEntry* entry = impl_->find_entry(obj, key)) {
        for (const Op& op : entry->ops) {
            if (op.visible()) out.push_back({impl_->value_of(op), impl_->to_public(op.id())});
        }
    }
    return out;
}

Result<std::vector<ValueWithId>> Document::get_all(const ObjId& list, std::size_t index) const {
    auto obj_index = object_of(*impl_, list, false, true, true);
    if (!obj_index) return welm::unexpected(std::move(obj_index).error());
    const Object& obj = impl_->objects[*obj_index];
    std::vector<ValueWithId> out;
    const ListBody& l = *obj.list;
    if (index >= l.order.visible_size()) return out;
    const std::uint32_t node = l.order.visible_at(static_cast<std::uint32_t>(index));
    const Element& el = l.elements[node];
    if (el.insert.visible()) out.push_back({impl_->value_of(el.insert), impl_->to_public(el.insert.id())});
    for (const Op& op : l.updates_of(node)) {
        if (op.visible()) out.push_back({impl_->value_of(op), impl_->to_public(op.id())});
    }
    return out;
}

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

std::size_t Document::length(const ObjId& obj) const {
    auto index = impl_->find_object(obj);
    if (!index) return 0;
    const Object& o = impl_->objects[*index];
    return o.visible;
}

Result<std::string> Document::text(const ObjId& text) const {
    auto index = object_of(*impl_, text, false, false, true);
    if (!index) return welm::unexpected(std::move(index).error());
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
    if (!op.visible()) return;
    r.pred.push_back(op.id());
    c.pred.push_back(impl.to_public(op.id()));
}

void take_visible(const Document::Impl& impl, const MapEntry& entry, detail::ResolvedOp& r,
                  ChangeOp& c) {
    for (const Op& op : entry.ops) take_visible(impl, op, r, c);
}

void take_visible(const Document::Impl& impl, const ListBody& list, std::uint32_t element, detail::ResolvedOp& r,
                  ChangeOp& c) {
    take_visible(impl, list.elements[element].insert, r, c);
    for (const Op& op : list.updates_of(element)) take_visible(impl, op, r, c);
}

// A list or text op on the visible element at `index`.
void target_element(const Document::Impl& impl, const Object& obj, std::uint32_t obj_index,
                    std::size_t index, detail::ResolvedOp& r, ChangeOp& c) {
    r.obj = obj_index;
    r.elem = obj.list->order.visible_at(static_cast<std::uint32_t>(index));
    c.key = ElemKey{impl.to_public(obj.list->elements[r.elem].insert.id())};
}

Result<Id> map_write(Document::Impl& impl, const ObjId& map, std::string_view key, Action action,
                     Scalar value) {
    auto index = object_of(impl, map, true, false, false);
    if (!index) return welm::unexpected(std::move(index).error());
    if (auto ok = check_key(key); !ok) return welm::unexpected(std::move(ok).error());
    if (auto ok = room_for_ops(impl, 1); !ok) return welm::unexpected(std::move(ok).error());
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

Result<void> Document::put(const ObjId& map, std::string_view key, Scalar value) {
    if (std::holds_alternative<UnknownScalar>(value)) return fail("cannot write a value of unknown type");
    if (const auto* s = std::get_if<std::string>(&value); s && !valid_utf8(*s)) {
        return fail("string is not valid UTF-8");
    }
    auto id = map_write(*impl_, map, key, Action::Set, std::move(value));
    if (!id) return welm::unexpected(std::move(id).error());
    return {};
}

Result<ObjId> Document::put_object(const ObjId& map, std::string_view key, ObjType type) {
    auto id = map_write(*impl_, map, key, make_action(type), Null{});
    if (!id) return welm::unexpected(std::move(id).error());
    return ObjId{impl_->to_public(*id), static_cast<std::uint32_t>(impl_->objects.size() - 1)};
}

Result<ObjId> Document::insert_object(const ObjId& list, std::size_t index, ObjType type) {
    auto obj_index = object_of(*impl_, list, false, true, false);
    if (!obj_index) return welm::unexpected(std::move(obj_index).error());
    if (auto ok = room_for_ops(*impl_, 1); !ok) return welm::unexpected(std::move(ok).error());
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

Result<void> Document::splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                                   std::string_view insert) {
    auto obj_index = object_of(*impl_, text, false, false, true);
    if (!obj_index) return welm::unexpected(std::move(obj_index).error());
    if (!valid_utf8(insert)) return fail("text is not valid UTF-8");
    const Object& obj = impl_->objects[*obj_index];
    const ListBody& l = *obj.list;
    const std::size_t length = l.order.visible_size();
    if (pos > length) return fail(out_of_range(pos, length));
    if (del > length - pos) {
        return fail("cannot delete " + std::to_string(del) + " code points at " + std::to_string(pos) +
                    " (length " + std::to_string(length) + ")");
    }
    const auto inserted = static_cast<std::size_t>(
        std::count_if(insert.begin(), insert.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    if (auto ok = room_for_ops(*impl_, del + inserted); !ok) return welm::unexpected(std::move(ok).error());
    for (std::size_t k = 0; k < del; ++k) {
        ChangeOp op;
        op.obj = text;
        op.action = Action::Del;
        detail::ResolvedOp r;
        r.action = Action::Del;
        r.value = &op.value;
        target_element(*impl_, obj, *obj_index, pos, r, op);
        take_visible(*impl_, l, r.elem, r, op);
        impl_->local_op(r, std::move(op));
    }
    // Each code point goes after the one before it.
    impl_->objects[*obj_index].list->reserve_first_elements(
        impl_->elements_arena(impl_->objects[*obj_index]), inserted);
    std::uint32_t after = OrderTree::kNone;
    if (pos > 0) after = l.order.visible_at(static_cast<std::uint32_t>(pos - 1));
    for (std::size_t i = 0; i < insert.size();) {
        const std::size_t n = utf8_sequence(insert, i);
        ChangeOp op;
        op.obj = text;
        op.key = ElemKey{after == OrderTree::kNone
                             ? std::nullopt
                             : std::optional<OpId>(impl_->to_public(l.elements[after].insert.id()))};
        op.insert = true;
        op.action = Action::Set;
        op.value = std::string(insert.substr(i, n));
        detail::ResolvedOp r;
        r.obj = *obj_index;
        r.elem = after;
        r.insert = true;
        r.value = &op.value;
        impl_->local_op(r, std::move(op));
        after = static_cast<std::uint32_t>(l.elements.size() - 1);
        i += n;
    }
    return {};
}

Result<void> Document::delete_key(const ObjId& map, std::string_view key) {
    auto index = object_of(*impl_, map, true, false, false);
    if (!index) return welm::unexpected(std::move(index).error());
    const Object& obj = impl_->objects[*index];
    const MapEntry* entry = impl_->find_entry(obj, key);
    if (!entry || entry->winner < 0) return {};
    if (auto ok = room_for_ops(*impl_, 1); !ok) return welm::unexpected(std::move(ok).error());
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

Result<void> Document::delete_index(const ObjId& list, std::size_t index) {
    auto obj_index = object_of(*impl_, list, false, true, true);
    if (!obj_index) return welm::unexpected(std::move(obj_index).error());
    const Object& obj = impl_->objects[*obj_index];
    const std::size_t length = obj.list->order.visible_size();
    if (index >= length) return fail(out_of_range(index, length));
    if (auto ok = room_for_ops(*impl_, 1); !ok) return welm::unexpected(std::move(ok).error());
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

std::vector<ChangeHash> Document::heads() {
    impl_->commit(std::nullopt);
    return impl_->heads;
}

std::span<const std::uint8_t> Document::actor() const { return impl_->actors[impl_->local]; }

std::vector<Change> Document::changes() const {
    std::vector<Change> out;
    out.reserve(impl_->log.size());
    auto ok = impl_->rebuild(0, [&](std::size_t, Change&& change) -> Result<void> {
        out.push_back(std::move(change));
        return {};
    });
    assert(ok);
    (void)ok;
    return out;
}

std::size_t Document::change_count() const { return impl_->log.size(); }

std::size_t Document::queued_changes() const { return impl_->queue.size(); }

Result<void> Document::apply_changes(std::vector<Change> changes) {
    std::vector<Impl::Queued> batch;
    batch.reserve(changes.size());
    for (Change& change : changes) {
        Bytes contents = encode_change_contents(change);
        const ChangeHash hash =
            codec::chunk_hash(static_cast<std::uint8_t>(codec::ChunkType::Change), contents);
        batch.push_back({hash, std::move(change), std::move(contents)});
    }
    return impl_->receive(std::move(batch));
}

Result<void> Document::Impl::receive(std::vector<Queued> batch) {
    commit(std::nullopt);

    std::unordered_set<ChangeHash, detail::ChangeHashHash> queued;
    for (const auto& q : queue) queued.insert(q.hash);
    std::unordered_set<ChangeHash, detail::ChangeHashHash> fresh;
    for (Queued& q : batch) {
        if (change_index.contains(q.hash) || queued.contains(q.hash)) continue;
        queued.insert(q.hash);
        fresh.insert(q.hash);
        queue.push_back(std::move(q));
    }

    bool progress = true;
    while (progress) {
        progress = false;
        std::vector<Queued> waiting;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            Queued& q = queue[i];
            if (!deps_ready(q.change)) {
                waiting.push_back(std::move(q));
                continue;
            }
            if (auto ok = check_change(q.change); !ok) {
                // Drop this call's changes; keep what was already waiting before it.
                for (std::size_t k = i + 1; k < queue.size(); ++k) {
                    waiting.push_back(std::move(queue[k]));
                }
                std::erase_if(waiting, [&](const Queued& w) { return fresh.contains(w.hash); });
                queue = std::move(waiting);
                return welm::unexpected(std::move(ok).error());
            }
            apply_change(q.hash, q.change, std::move(q.contents));
            progress = true;
        }
        queue = std::move(waiting);
    }
    return {};
}

}  // namespace automerge_doc
