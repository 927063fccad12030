// Loading a document chunk straight into the op store of an empty document: the op columns are
// streamed row by row into objects, map entries and list elements in their stored order (which
// is the order the store keeps), then the changes are rebuilt from the store, hashed and checked
// against the stored heads.
#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::Id;
using detail::ListBody;
using detail::MapEntry;
using detail::Object;
using detail::Op;
using detail::OrderTree;

namespace {

using detail::made_type;

}  // namespace

Result<void> Document::Impl::load_document(const DocumentSections& doc, std::size_t& rows_left,
                                           bool& defer_check) {
    // Actors: the document's table, mapped to this document's indices.
    std::vector<std::uint32_t> actor_of;
    actor_of.reserve(doc.actors.size());
    for (const Bytes& a : doc.actors) {
        if (a.empty()) return fail("empty actor id");
        actor_of.push_back(intern_actor(a));
    }

    // ---- ops
    codec::OpRowReader rows(doc.op_columns, codec::kDocumentOps, doc.actors.size(), rows_left);
    // Room is made ahead for what the columns say is coming, so that nothing is moved as it
    // grows: the object index for the objects the rows make, and each object's entries or
    // elements for its rows (an upper bound: a key or element may have several ops). What the
    // counts claim is not trusted: no more room than the columns' stored bytes or the row
    // budget could stand for, and per object no more than kAheadRows (a larger object grows
    // as it is read); room made for rows that never come is only address space.
    std::size_t stored = 0;
    for (const codec::Column& c : doc.op_columns) stored += c.stored.size();
    const std::size_t ahead_limit = std::min(stored, rows_left);
    constexpr std::size_t kAheadRows = std::size_t{1} << 16;
    if (auto made = codec::count_made_objects(doc.op_columns)) {
        object_index.reserve(1 +
                             static_cast<std::size_t>(std::min<std::uint64_t>(*made, ahead_limit)));
    }
    codec::ObjectRows object_rows(doc.op_columns);
    // A long document fills its arenas faster than the system clears pages for them: their
    // blocks are made ahead meanwhile, on a thread of their own, for as long as the ops are read.
    // Only for a document of millions of rows (for a shorter one the thread costs more processor
    // time than its load then waits for pages), and only once the rows have borne out part of
    // their claim, so that what the thread does (a few blocks ahead) stays in proportion to what
    // was read.
    constexpr std::uint64_t kSupplyRows = std::uint64_t{1} << 21;
    constexpr std::size_t kSupplyAfterRows = std::size_t{1} << 15;
    const bool supplied = codec::claimed_rows(doc.op_columns, codec::kDocumentOps) >= kSupplyRows;
    // The supply and its users: they take blocks from it from when it is made until it ends
    // (after the rows, or on an early return), and stop before it does.
    struct SuppliedLoad {
        Impl& impl;
        page_block::BlockSupply supply;
        SuppliedLoad(Impl& i, std::size_t ahead) : impl(i), supply(ahead) { set(&supply); }
        SuppliedLoad(const SuppliedLoad&) = delete;
        SuppliedLoad& operator=(const SuppliedLoad&) = delete;
        ~SuppliedLoad() { set(nullptr); }
        void set(page_block::BlockSupply* s) {
            impl.arena.set_supply(s);
            impl.text_arena.set_supply(s);
            impl.objects.set_supply(s);
        }
    };
    std::optional<SuppliedLoad> supply;
    codec::OpRow row;
    std::uint32_t current = 0;     // object of the rows being read
    std::optional<Id> current_id;  // its id; none before the first row (the root counts as kRootId)
    MapEntry* entry = nullptr;     // maps: the key being read
    std::uint32_t element = OrderTree::kNone;  // lists: the element being read
    // Its insert op and later ops, until it has them all (then they go to the store).
    Op element_op;
    std::vector<Op> element_updates;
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
                    s.increments = static_cast<std::int64_t>(
                        static_cast<std::uint64_t>(s.increments) + inc->payload);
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
        group.push_back(&element_op);
        for (Op& op : element_updates) group.push_back(&op);
        settle_ops(group);
        // Visible while one of its ops is (the same as ListBody::winner, without reading it back).
        bool shown = element_op.visible();
        for (const Op& op : element_updates) shown = shown || op.visible();
        if (!element_updates.empty()) element_op.flags |= Op::kHasUpdates;
        list.elements.push_back(elements_arena(objects[current]), element_op);
        if (!element_updates.empty()) list.updates_for(elements_arena(objects[current]), element) = std::move(element_updates);
        element_updates.clear();
        list.order.insert_before(list.order.add_node(shown), OrderTree::kNone);
        element = OrderTree::kNone;
    };
    const auto close_object = [&] {
        close_entry();
        close_element();
        if (objects[current].is_map()) {
            objects[current].entries.shrink_to_fit(&arena);
        } else if (objects[current].list != ListBody::none()) {
            objects[current].list->elements.shrink_to_fit(elements_arena(objects[current]));
            objects[current].list->order.shrink_to_fit();
            objects[current].visible = objects[current].list->order.visible_size();
        }
        element_ids.clear();
        ids_indexed = false;
    };

    for (std::size_t n = 0; rows.more(); ++n) {
        if (auto ok = rows.next(row); !ok) return ok;
        if (n == kSupplyAfterRows && supplied) {
            supply.emplace(*this, 3);
        }
        const auto err = [n](const std::string& what) {
            return fail("op " + std::to_string(n) + ": " + what);
        };

        // The op itself.
        const Id id{row.id.counter, actor_of[row.id.actor]};
        const Action action = row.action;
        if (action == Action::Mark || row.expand || row.mark_name)
            return err("marks are not supported");
        if (action == Action::Del) return err("a delete op is stored");
        if (action == Action::Inc && row.value.code != detail::kInt) {
            return err("increment by a value that is not an integer");
        }

        // Its object: the rows come object by object, the root first, then in op id order.
        const Id obj_id =
            row.obj ? Id{row.obj->counter, actor_of[row.obj->actor]} : detail::kRootId;
        if (!current_id || !(obj_id == *current_id)) {
            if (current_id) {
                if (obj_id == detail::kRootId ||
                    (!(*current_id == detail::kRootId) && !less(*current_id, obj_id))) {
                    return err("objects are not in document order");
                }
                close_object();
            }
            if (obj_id == detail::kRootId) {
                current = 0;
            } else {
                auto found = object_index.find(obj_id);
                if (!found) return err("unknown object");
                current = *found;
            }
            current_id = obj_id;
            const auto ahead = static_cast<std::size_t>(
                object_rows.count_from(n, std::min(kAheadRows, ahead_limit)));
            Object& starting = objects[current];
            if (starting.is_map()) {
                starting.entries.reserve(&arena, ahead);
            } else {
                writable_list(starting).reserve_first_elements(elements_arena(starting), ahead,
                                                      starting.type == ObjType::Text);
            }
        }
        Object& obj = objects[current];

        Op op;
        op.counter = id.counter;
        op.actor = id.actor;
        op.action = action;
        if (made_type(action)) {
            if (row.value.code != detail::kNull) note_make_value(op, codec::to_scalar(row.value));
        } else {
            store_raw_value(op, row.value);
        }
        if (!row.group.empty()) {
            detail::Successors& s = successors[id];
            if (!s.ids.empty()) return err("op id stored twice");
            for (const codec::ActorCounter& succ : row.group)
                s.ids.push_back(Id{succ.counter, actor_of[succ.actor]});
            std::sort(s.ids.begin(), s.ids.end(), [this](Id x, Id y) { return less(x, y); });
            op.flags |= Op::kHasSucc;
        }
        if (id.counter > max_op) max_op = id.counter;
        if (made_type(action) && object_index.contains(id)) return err("op id stored twice");

        if (obj.is_map()) {
            if (row.insert) return err("insert into a map");
            if (row.key != codec::OpRow::Key::Map) return err("map op without a map key");
            const std::string_view key = row.key_string;
            if (!entry || keys[entry->key] != key) {
                if (entry && !(keys[entry->key] < key))
                    return err("map keys are not in document order");
                close_entry();
                MapEntry fresh;
                fresh.key = intern_key(key);
                obj.entries.push_back(&arena, std::move(fresh));
                entry = &obj.entries.back();
            } else if (!less(entry->ops.back().id(), id)) {
                return err("ops of a key are not in op id order");
            }
            if (auto type = made_type(action)) op.payload = create_object(id, *type, current);
            entry->ops.push_back(op);
            continue;
        }

        // A list or text: each element's insert op, then the ops on it.
        ListBody& list = writable_list(obj);
        if (row.key == codec::OpRow::Key::Map) return err("list op with a map key");
        std::optional<Id> key;
        if (row.key == codec::OpRow::Key::Element)
            key = Id{row.key_elem.counter, actor_of[row.key_elem.actor]};
        if (row.insert) {
            close_element();
            std::uint32_t origin = OrderTree::kNone;
            if (key) {
                const std::uint32_t last = static_cast<std::uint32_t>(list.elements.size()) - 1;
                if (!list.elements.empty() && list.elements.id(last) == *key) {
                    origin = last;
                } else {
                    if (!ids_indexed) {
                        for (std::uint32_t i = 0; i < list.elements.size(); ++i) {
                            element_ids.emplace(list.elements.id(i), i);
                        }
                        ids_indexed = true;
                    }
                    auto it = element_ids.find(*key);
                    if (it == element_ids.end())
                        return err("insert after an element that is not before it");
                    origin = it->second;
                }
            }
            element = static_cast<std::uint32_t>(list.elements.size());
            if (auto type = made_type(action)) op.payload = create_object(id, *type, current);
            element_op = op;
            element_op.flags |= list.origin_flags(element, origin);
            if (ids_indexed) element_ids.emplace(id, element);
            continue;
        }
        if (!key || element == OrderTree::kNone || !(element_op.id() == *key)) {
            return err("list ops are not in document order");
        }
        const Op& prev = element_updates.empty() ? element_op : element_updates.back();
        if (!less(prev.id(), id)) return err("ops of an element are not in op id order");
        if (auto type = made_type(action)) op.payload = create_object(id, *type, current);
        element_updates.push_back(op);
    }
    if (current_id) close_object();
    supply.reset();
    if (auto ok = rows.finish(); !ok) return ok;

    // ---- changes
    log.reserve(doc.changes.size());
    for (std::size_t r = 0; r < doc.changes.size(); ++r) {
        const DocumentChange& c = doc.changes[r];
        const std::uint32_t author = *find_actor(c.actor);
        detail::ActorState& state = actor_state[author];
        if (c.seq != state.seq + 1) {
            return fail("change " + std::to_string(r) + ": seq " + std::to_string(c.seq) +
                        " where " + std::to_string(state.seq + 1) + " was expected");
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
        logged.set_notes(c.message, c.extra);
        for (std::uint64_t d : c.deps) {
            if (d >= r)
                return fail("change " + std::to_string(r) +
                            ": depends on a change stored after it");
            logged.deps.push_back(static_cast<std::uint32_t>(d));
        }
        log.push_back(std::move(logged));
    }
    loaded_rows = log.size();
    arena.release_spare();
    text_arena.release_spare();
    objects.release_spare();
    if (defer_check) {
        auto adopted = adopt_stored_heads(doc);
        if (!adopted) return fail(adopted.error());
        if (*adopted) return {};
        defer_check = false;  // the heads cannot be placed without their hashes
    }

    return check_history_now(doc);
}

Result<void> Document::Impl::check_history_now(const DocumentSections& doc) {
    // Every change rebuilt from the store and hashed; the heads must be the stored ones.
    if (auto ok = derive_start_ops(); !ok) return ok;
    std::vector<bool> is_dep(log.size(), false);
    auto hashed = rebuild(0, [&](std::size_t r, Change&& change) -> Result<void> {
        ChangeHash hash;
        if (load_check) {
            const Bytes contents = encode_change_contents(change);
            hash = codec::chunk_hash(static_cast<std::uint8_t>(codec::ChunkType::Change), contents);
            if (auto ok = load_check(ReceivedChange{hash, change, contents}); !ok) return ok;
        } else {
            hash = change_hash(change);
        }
        log[r].hash = hash;
        if (!change_index.emplace(hash, r).second)
            return fail("change " + std::to_string(r) + " is stored twice");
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

Result<bool> Document::Impl::adopt_stored_heads(const DocumentSections& doc) {
    // The heads are the changes no other change depends on; the heads index says which hash is
    // whose (with one head there is nothing to say).
    std::vector<bool> is_dep(log.size(), false);
    for (const detail::LoggedChange& c : log) {
        for (std::uint32_t d : c.deps) is_dep[d] = true;
    }
    std::vector<std::uint32_t> head_rows;
    for (std::uint32_t r = 0; r < log.size(); ++r) {
        if (!is_dep[r]) head_rows.push_back(r);
    }
    if (head_rows.size() != doc.heads.size()) return fail("mismatching heads");
    std::vector<std::uint32_t> rows;
    if (doc.heads_index) {
        for (std::uint64_t r : *doc.heads_index) rows.push_back(static_cast<std::uint32_t>(r));
        std::vector<std::uint32_t> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != head_rows) return fail("heads index does not match the heads");
    } else if (head_rows.size() <= 1) {
        rows = head_rows;
    } else {
        return false;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        log[rows[k]].hash = doc.heads[k];
        if (!change_index.emplace(doc.heads[k], rows[k]).second) return fail("mismatching heads");
    }
    heads = doc.heads;
    std::sort(heads.begin(), heads.end());
    return true;
}

Result<void> Document::Impl::ensure_history() {
    if (history_problem) return fail(*history_problem);
    if (!history_job) return {};
    auto result = history_job->take();
    history_job.reset();
    if (result && result->rows.size() != loaded_rows) result = fail("the document's changes do not match its change rows");
    if (!result) {
        history_problem = result.error().message;
        return fail(*history_problem);
    }
    // The check made the index of the loaded changes: the changes since the load join it.
    for (std::size_t r = loaded_rows; r < log.size(); ++r) result->index.emplace(log[r].hash, r);
    change_index = std::move(result->index);
    for (std::size_t r = 0; r < loaded_rows; ++r) {
        log[r].hash = result->rows[r].hash;
        log[r].start_op = result->rows[r].start_op;
    }
    for (auto& [row, deps] : result->deps_by_hash) log[row].deps.assign(deps);
    // The check's rows go now, and their pages with them (they are in the check thread's heap,
    // which its allocator does not give back by itself).
    *result = detail::HistoryCheckResult{};
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return {};
}

namespace detail {

HistoryJob::HistoryJob(DocumentSections sections, std::span<const std::uint8_t> contents)
    : state_(std::make_shared<State>()) {
    // The sections' columns that were stored as they are point into `contents`, which the caller
    // keeps only for the load: they move to a copy the check owns.
    auto copy = std::make_shared<Bytes>(contents.begin(), contents.end());
    for (codec::Column& c : sections.op_columns) {
        if (c.deflated) continue;
        const auto offset = static_cast<std::size_t>(c.stored.data() - contents.data());
        c.stored = std::span<const std::uint8_t>(*copy).subspan(offset, c.stored.size());
    }
    work_ = std::make_unique<Work>(Work{std::move(sections), std::move(copy)});
}

void HistoryJob::start() {
    if (!work_) return;
    std::shared_ptr<Work> work = std::move(work_);
    try {
        thread_ = std::thread([work, state = state_]() { work->run(*state); });
    } catch (const std::system_error&) {
        work->run(*state_);  // no thread to spare: the check is made now
    }
}

void HistoryJob::Work::run(State& state) {
    HistoryCheckResult result;
    result.rows.resize(sections.changes.size());
    std::string problem;
    RebuildOptions options;
    options.stop = &state.stop;
    auto ok = rebuild_changes(
        sections,
        [&](std::size_t r, Change&& change, const ChangeHash& hash) -> Result<void> {
            result.rows[r] = HistoryRow{hash, change.start_op};
            return {};
        },
        options);
    if (ok) {
        // What the document needs of the hashes, made here rather than on its thread: the
        // index by hash, and deps ordered by hash where they were not stored so.
        result.index.reserve(2 * result.rows.size());
        for (std::size_t r = 0; r < result.rows.size() && ok; ++r) {
            if (!result.index.emplace(result.rows[r].hash, r).second) {
                ok = fail("change " + std::to_string(r) + " is stored twice");
            }
            const auto& deps = sections.changes[r].deps;
            const auto by_hash = [&](std::uint64_t a, std::uint64_t b) {
                return result.rows[static_cast<std::size_t>(a)].hash < result.rows[static_cast<std::size_t>(b)].hash;
            };
            if (!std::is_sorted(deps.begin(), deps.end(), by_hash)) {
                std::vector<std::uint32_t> sorted(deps.begin(), deps.end());
                std::sort(sorted.begin(), sorted.end(), by_hash);
                result.deps_by_hash.emplace_back(static_cast<std::uint32_t>(r), std::move(sorted));
            }
        }
    }
    if (!ok) {
        problem = ok.error().message;
        result = {};
    }
    // The inflated columns and the load's own temporaries are freed by now: their pages go
    // back to the system rather than staying resident beside the document for good.
    sections = {};
    copy.reset();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    std::lock_guard lock(state.mutex);
    state.result = std::move(result);
    state.problem = std::move(problem);
    state.done = true;
}

HistoryJob::~HistoryJob() {
    state_->stop.store(true);
    if (thread_.joinable()) thread_.join();
}

bool HistoryJob::done() {
    start();
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

Result<HistoryCheckResult> HistoryJob::take() {
    start();
    if (thread_.joinable()) thread_.join();
    if (!state_->problem.empty()) return fail(state_->problem);
    return std::move(state_->result);
}

}  // namespace detail

}  // namespace automerge_doc
