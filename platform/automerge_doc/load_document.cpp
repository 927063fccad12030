// Loading a document chunk straight into the op store of an empty document: the op columns are
// streamed row by row into objects, map entries and list elements in their stored order (which
// is the order the store keeps), then the changes are rebuilt from the store, hashed and checked
// against the stored heads.
#include <algorithm>
#include <string>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/columns.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::Element;
using detail::Id;
using detail::ListBody;
using detail::MapEntry;
using detail::Object;
using detail::Op;
using detail::OrderTree;

namespace {

using detail::made_type;

auto fail(std::string message) { return welm::unexpected(Error{std::move(message)}); }

constexpr std::uint32_t spec(std::uint32_t id, codec::ColumnType type) { return codec::column_spec(id, type); }


template <class R>
struct Column {
    bool present = false;
    R reader;
    std::uint32_t spec = 0;

    Column(const std::vector<codec::Column>& cols, std::uint32_t s) : spec(s) {
        for (const auto& c : cols) {
            if (c.spec == s) {
                present = true;
                reader = R(c.data());
            }
        }
    }
    bool has_more() { return present && !reader.at_end(); }
};

// One op row as the columns store it, actors as indices into the document's actor table.
struct Row {
    std::optional<std::uint64_t> obj_actor, obj_counter;
    std::optional<std::uint64_t> key_actor;
    std::optional<std::int64_t> key_counter;
    std::optional<std::string> key_string;
    std::uint64_t id_actor = 0;
    std::uint64_t id_counter = 0;
    bool insert = false;
    std::uint64_t action = 0;
    Scalar value = Null{};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> succ;  // (actor, counter)
};

class RowReader {
public:
    explicit RowReader(const std::vector<codec::Column>& cols, std::size_t rows_left)
        : obj_actor_(cols, spec(0, codec::ColumnType::Actor)),
          obj_counter_(cols, spec(0, codec::ColumnType::Uleb)),
          key_actor_(cols, spec(1, codec::ColumnType::Actor)),
          key_counter_(cols, spec(1, codec::ColumnType::Delta)),
          key_string_(cols, spec(1, codec::ColumnType::String)),
          id_actor_(cols, spec(2, codec::ColumnType::Actor)),
          id_counter_(cols, spec(2, codec::ColumnType::Delta)),
          insert_(cols, spec(3, codec::ColumnType::Boolean)),
          action_(cols, spec(4, codec::ColumnType::Uleb)),
          value_meta_(cols, spec(5, codec::ColumnType::ValueMeta)),
          succ_count_(cols, spec(8, codec::ColumnType::Group)),
          succ_actor_(cols, spec(8, codec::ColumnType::Actor)),
          succ_counter_(cols, spec(8, codec::ColumnType::Delta)),
          expand_(cols, spec(9, codec::ColumnType::Boolean)),
          mark_name_(cols, spec(10, codec::ColumnType::String)),
          rows_left_(rows_left) {
        for (const auto& c : cols) {
            if (c.spec == spec(5, codec::ColumnType::Value)) {
                raw_ = codec::Reader(c.data());
                has_raw_ = true;
            }
        }
    }

    bool more() {
        return obj_actor_.has_more() || obj_counter_.has_more() || key_actor_.has_more() ||
               key_counter_.has_more() || key_string_.has_more() || id_actor_.has_more() ||
               id_counter_.has_more() || insert_.has_more() || action_.has_more() || value_meta_.has_more() ||
               succ_count_.has_more() || expand_.has_more() || mark_name_.has_more();
    }

    // Reads row `n` into `row`.
    Result<void> read(std::size_t n, Row& row) {
        const auto err = [n](const std::string& what) { return fail("op " + std::to_string(n) + ": " + what); };
        if (rows_left_ == 0) return fail("more ops and successors than the input can hold");
        --rows_left_;
        if (auto ok = pull(obj_actor_, row.obj_actor, err); !ok) return ok;
        if (auto ok = pull(obj_counter_, row.obj_counter, err); !ok) return ok;
        if (auto ok = pull(key_actor_, row.key_actor, err); !ok) return ok;
        if (auto ok = pull(key_counter_, row.key_counter, err); !ok) return ok;
        if (auto ok = pull(key_string_, row.key_string, err); !ok) return ok;
        std::optional<std::uint64_t> ia;
        std::optional<std::int64_t> ic;
        if (auto ok = pull(id_actor_, ia, err); !ok) return ok;
        if (auto ok = pull(id_counter_, ic, err); !ok) return ok;
        if (!ia || !ic || *ic <= 0) return err("invalid op id");
        row.id_actor = *ia;
        row.id_counter = static_cast<std::uint64_t>(*ic);
        row.insert = false;
        if (insert_.present) {
            if (insert_.reader.at_end()) return err("column 0x34 ends early");
            auto v = insert_.reader.next();
            if (!v) return err(v.error().message);
            row.insert = *v;
        }
        std::optional<std::uint64_t> action;
        if (auto ok = pull(action_, action, err); !ok) return ok;
        if (!action) return err("missing action");
        row.action = *action;
        row.value = Null{};
        if (value_meta_.present) {
            if (value_meta_.reader.at_end()) return err("value metadata column ends early");
            auto meta = value_meta_.reader.next();
            if (!meta) return err(meta.error().message);
            if (!*meta) return err("null in a value metadata column");
            auto raw = raw_.bytes(**meta >> 4);
            if (!raw) return err("value column is shorter than its metadata says");
            auto value = codec::decode_scalar(static_cast<std::uint8_t>(**meta & 0xf), *raw);
            if (!value) return err(value.error().message);
            row.value = std::move(*value);
        }
        std::optional<std::uint64_t> count{0};
        if (auto ok = pull(succ_count_, count, err); !ok) return ok;
        if (!count) return err("null successor count");
        row.succ.clear();
        for (std::uint64_t k = 0; k < *count; ++k) {
            if (rows_left_ == 0) return fail("more ops and successors than the input can hold");
            --rows_left_;
            if (!succ_actor_.has_more() || !succ_counter_.has_more()) return err("successor columns end early");
            auto a = succ_actor_.reader.next();
            if (!a) return err(a.error().message);
            auto c = succ_counter_.reader.next();
            if (!c) return err(c.error().message);
            if (!*a || !*c || **c <= 0) return err("invalid successor");
            row.succ.emplace_back(**a, static_cast<std::uint64_t>(**c));
        }
        if (expand_.present) {
            if (expand_.reader.at_end()) return err("column 0x94 ends early");
            auto v = expand_.reader.next();
            if (!v) return err(v.error().message);
            if (*v) return err("marks are not supported");
        }
        std::optional<std::string> mark;
        if (auto ok = pull(mark_name_, mark, err); !ok) return ok;
        if (mark) return err("marks are not supported");
        return {};
    }

    Result<void> finish() {
        if (succ_actor_.has_more() || succ_counter_.has_more())
            return fail("successor columns hold more entries than the successor counts");
        if (has_raw_ && !value_meta_.present) return fail("value column without its metadata column");
        if (!raw_.at_end()) return fail("value column is longer than its metadata says");
        return {};
    }

private:
    template <class R, class V, class E>
    Result<void> pull(Column<R>& c, std::optional<V>& out, const E& err) {
        if (!c.present) {
            out.reset();
            return {};
        }
        if (c.reader.at_end()) return err("column " + codec::spec_name(c.spec) + " ends early");
        auto v = c.reader.next();
        if (!v) return err("column " + codec::spec_name(c.spec) + ": " + v.error().message);
        out = std::move(*v);
        return {};
    }

    Column<codec::UlebReader> obj_actor_, obj_counter_, key_actor_;
    Column<codec::DeltaReader> key_counter_;
    Column<codec::StringReader> key_string_;
    Column<codec::UlebReader> id_actor_;
    Column<codec::DeltaReader> id_counter_;
    Column<codec::BooleanReader> insert_;
    Column<codec::UlebReader> action_, value_meta_, succ_count_, succ_actor_;
    Column<codec::DeltaReader> succ_counter_;
    Column<codec::BooleanReader> expand_;
    Column<codec::StringReader> mark_name_;
    codec::Reader raw_;
    bool has_raw_ = false;
    std::size_t rows_left_;
};

}  // namespace

Result<void> Document::Impl::load_document(const DocumentSections& doc) {
    // Actors: the document's table, mapped to this document's indices.
    std::vector<std::uint32_t> actor_of;
    actor_of.reserve(doc.actors.size());
    for (const Bytes& a : doc.actors) {
        if (a.empty()) return fail("empty actor id");
        actor_of.push_back(intern_actor(a));
    }
    const auto actor = [&](std::uint64_t index) -> std::optional<std::uint32_t> {
        if (index >= actor_of.size()) return std::nullopt;
        return actor_of[static_cast<std::size_t>(index)];
    };

    // ---- ops
    RowReader rows(doc.op_columns, doc.rows_left);
    Row row;
    std::uint32_t current = 0;          // object of the rows being read
    std::optional<Id> current_id;       // its id; none before the first row (the root counts as kRootId)
    MapEntry* entry = nullptr;          // maps: the key being read
    std::uint32_t element = OrderTree::kNone;  // lists: the element being read
    // Lists: element ids of the object being read, once an origin is not the element before.
    std::unordered_map<Id, std::uint32_t, detail::IdHash> element_ids;
    bool ids_indexed = false;

    // Successors that are inc ops of the same key or element add to a counter; any other hides
    // the op. Done once a key or element has all its ops.
    const auto settle_ops = [&](std::vector<Op*>& ops) {
        for (Op* op : ops) {
            const detail::Successors* succ = successors_of(*op);
            if (!succ) continue;
            detail::Successors& s = successors.find(op->id())->second;
            for (const Id& sid : succ->ids) {
                const Op* inc = nullptr;
                for (const Op* other : ops) {
                    if (other->id() == sid && other->action == Action::Inc) inc = other;
                }
                if (inc) {
                    s.increments = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.increments) + inc->payload);
                } else {
                    op->flags |= Op::kHidden;
                }
            }
        }
    };
    std::vector<Op*> group;
    const auto close_entry = [&] {
        if (!entry) return;
        group.clear();
        for (Op& op : entry->ops) group.push_back(&op);
        settle_ops(group);
        entry->winner = -1;
        for (std::size_t i = entry->ops.size(); i-- > 0;) {
            if (entry->ops[i].visible()) {
                entry->winner = static_cast<std::int32_t>(i);
                break;
            }
        }
        if (entry->winner >= 0) objects[current].visible += 1;
        entry = nullptr;
    };
    const auto close_element = [&] {
        if (element == OrderTree::kNone) return;
        ListBody& list = *objects[current].list;
        group.clear();
        group.push_back(&list.elements[element].insert);
        if (list.elements[element].insert.flags & Op::kHasUpdates) {
            for (Op& op : list.updates_for(element)) group.push_back(&op);
        }
        settle_ops(group);
        Element& el = list.elements[element];
        el.winner = -1;
        for (std::size_t i = group.size(); i-- > 1;) {
            if (group[i]->visible()) {
                el.winner = static_cast<std::int32_t>(i);
                break;
            }
        }
        if (el.winner < 0 && el.insert.visible()) el.winner = 0;
        list.order.insert_before(list.order.add_node(el.winner >= 0), OrderTree::kNone);
        element = OrderTree::kNone;
    };
    const auto close_object = [&] {
        close_entry();
        close_element();
        if (!objects[current].is_map()) {
            objects[current].list->elements.shrink_to_fit();  // a text's, on the heap
            objects[current].list->order.shrink_to_fit();
            objects[current].visible = objects[current].list->order.visible_size();
        }
        element_ids.clear();
        ids_indexed = false;
    };

    for (std::size_t n = 0; rows.more(); ++n) {
        if (auto ok = rows.read(n, row); !ok) return ok;
        const auto err = [n](const std::string& what) { return fail("op " + std::to_string(n) + ": " + what); };

        // The op itself.
        auto id_actor = actor(row.id_actor);
        if (!id_actor) return err("actor index out of range");
        const Id id{row.id_counter, *id_actor};
        if (row.action > static_cast<std::uint64_t>(Action::Mark)) return err("unknown action " + std::to_string(row.action));
        const auto action = static_cast<Action>(row.action);
        if (action == Action::Mark) return err("marks are not supported");
        if (action == Action::Del) return err("a delete op is stored");
        if (action == Action::Inc && !std::holds_alternative<std::int64_t>(row.value)) {
            return err("increment by a value that is not an integer");
        }

        // Its object: the rows come object by object, the root first, then in op id order.
        Id obj_id = detail::kRootId;
        if (row.obj_actor || row.obj_counter) {
            auto a = row.obj_actor ? actor(*row.obj_actor) : std::nullopt;
            if (!a || !row.obj_counter || *row.obj_counter == 0) return err("invalid object id");
            obj_id = Id{*row.obj_counter, *a};
        }
        if (!current_id || !(obj_id == *current_id)) {
            if (current_id) {
                if (obj_id == detail::kRootId || (!(*current_id == detail::kRootId) && !less(*current_id, obj_id))) {
                    return err("objects are not in document order");
                }
                close_object();
            }
            if (obj_id == detail::kRootId) {
                current = 0;
            } else {
                auto it = object_index.find(obj_id);
                if (it == object_index.end()) return err("unknown object");
                current = it->second;
            }
            current_id = obj_id;
        }
        Object& obj = objects[current];

        Op op;
        op.counter = id.counter;
        op.actor = id.actor;
        op.action = action;
        if (made_type(action)) {
            note_make_value(op, row.value);
        } else {
            store_value(op, row.value);
        }
        if (!row.succ.empty()) {
            detail::Successors& s = successors[id];
            if (!s.ids.empty()) return err("op id stored twice");
            for (const auto& [a, c] : row.succ) {
                auto sa = actor(a);
                if (!sa) return err("actor index out of range");
                s.ids.push_back(Id{c, *sa});
            }
            std::sort(s.ids.begin(), s.ids.end(), [this](Id x, Id y) { return less(x, y); });
            op.flags |= Op::kHasSucc;
        }
        if (id.counter > max_op) max_op = id.counter;
        if (made_type(action) && object_index.contains(id)) return err("op id stored twice");

        if (obj.is_map()) {
            if (row.insert) return err("insert into a map");
            if (!row.key_string || row.key_actor || row.key_counter) return err("map op without a map key");
            const std::string& key = *row.key_string;
            if (!entry || keys[entry->key] != key) {
                if (entry && !(keys[entry->key] < key)) return err("map keys are not in document order");
                close_entry();
                MapEntry fresh;
                fresh.key = intern_key(key);
                obj.entries.push_back(&arena, std::move(fresh));
                entry = &obj.entries.back();
            } else if (!less(entry->ops.back().id(), id)) {
                return err("ops of a key are not in op id order");
            }
            if (auto type = made_type(action)) op.payload = create_object(id, *type);
            entry->ops.push_back(op);
            continue;
        }

        // A list or text: each element's insert op, then the ops on it.
        ListBody& list = *obj.list;
        if (row.key_string) return err("list op with a map key");
        if (!row.key_counter) return err("list op without an element");
        std::optional<Id> key;
        if (*row.key_counter != 0 || row.key_actor) {
            auto a = row.key_actor ? actor(*row.key_actor) : std::nullopt;
            if (!a || *row.key_counter <= 0) return err("invalid element id");
            key = Id{static_cast<std::uint64_t>(*row.key_counter), *a};
        }
        if (row.insert) {
            close_element();
            std::uint32_t origin = OrderTree::kNone;
            if (key) {
                const std::uint32_t last = static_cast<std::uint32_t>(list.elements.size()) - 1;
                if (!list.elements.empty() && list.elements[last].insert.id() == *key) {
                    origin = last;
                } else {
                    if (!ids_indexed) {
                        for (std::uint32_t i = 0; i < list.elements.size(); ++i) {
                            element_ids.emplace(list.elements[i].insert.id(), i);
                        }
                        ids_indexed = true;
                    }
                    auto it = element_ids.find(*key);
                    if (it == element_ids.end()) return err("insert after an element that is not before it");
                    origin = it->second;
                }
            }
            element = static_cast<std::uint32_t>(list.elements.size());
            if (auto type = made_type(action)) op.payload = create_object(id, *type);
            Element& el = list.elements.emplace_back(elements_arena(obj));
            el.insert = op;
            el.origin = origin;
            if (ids_indexed) element_ids.emplace(id, element);
            continue;
        }
        if (!key || element == OrderTree::kNone || !(list.elements[element].insert.id() == *key)) {
            return err("list ops are not in document order");
        }
        std::vector<Op>& updates = list.updates_for(element);
        const Op& prev = updates.empty() ? list.elements[element].insert : updates.back();
        if (!less(prev.id(), id)) return err("ops of an element are not in op id order");
        if (auto type = made_type(action)) op.payload = create_object(id, *type);
        updates.push_back(op);
    }
    if (current_id) close_object();
    if (auto ok = rows.finish(); !ok) return ok;

    // ---- changes
    log.reserve(doc.changes.size());
    for (std::size_t r = 0; r < doc.changes.size(); ++r) {
        const DocumentChange& c = doc.changes[r];
        const std::uint32_t author = *find_actor(c.actor);
        detail::ActorState& state = actor_state[author];
        if (c.seq != state.seq + 1) {
            return fail("change " + std::to_string(r) + ": seq " + std::to_string(c.seq) + " where " +
                        std::to_string(state.seq + 1) + " was expected");
        }
        if (c.max_op < state.max_op) return fail("change " + std::to_string(r) + ": max op falls");
        state.seq = c.seq;
        state.max_op = c.max_op;
        // Deletes are not stored as ops: a change that ends in one has ops past every stored one.
        max_op = std::max(max_op, c.max_op);
        detail::LoggedChange logged;
        logged.actor = author;
        logged.seq = c.seq;
        logged.max_op = c.max_op;
        logged.time = c.time;
        logged.message = c.message;
        logged.extra = c.extra;
        for (std::uint64_t d : c.deps) {
            if (d >= r) return fail("change " + std::to_string(r) + ": depends on a change stored after it");
            logged.deps.push_back(static_cast<std::uint32_t>(d));
        }
        log.push_back(std::move(logged));
    }
    if (auto ok = derive_start_ops(); !ok) return ok;

    // ---- hashes: every change rebuilt and hashed; the heads must be the stored ones.
    std::vector<bool> is_dep(log.size(), false);
    auto hashed = rebuild(0, [&](std::size_t r, Change&& change) -> Result<void> {
        const ChangeHash hash = change_hash(change);
        log[r].hash = hash;
        if (!change_index.emplace(hash, r).second) return fail("change " + std::to_string(r) + " is stored twice");
        for (std::uint32_t d : log[r].deps) is_dep[d] = true;
        std::sort(log[r].deps.begin(), log[r].deps.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return log[a].hash < log[b].hash; });
        return {};
    });
    if (!hashed) return hashed;
    for (std::size_t r = 0; r < log.size(); ++r) {
        if (!is_dep[r]) heads.push_back(log[r].hash);
    }
    std::sort(heads.begin(), heads.end());
    std::vector<ChangeHash> stored = doc.heads;
    std::sort(stored.begin(), stored.end());
    if (heads != stored) return fail("mismatching heads");
    if (doc.heads_index) {
        for (std::size_t k = 0; k < doc.heads.size(); ++k) {
            if (log[static_cast<std::size_t>((*doc.heads_index)[k])].hash != doc.heads[k]) {
                return fail("heads index does not match the heads");
            }
        }
    }
    return {};
}

}  // namespace automerge_doc
