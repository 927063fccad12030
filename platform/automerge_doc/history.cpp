// Changes rebuilt from the op store. The store keeps each op once, under its object and key,
// and deletes only as successors; the log keeps each change's metadata. An op belongs to the
// change of its actor with the smallest max op at or above its counter; its preds are the ops of
// the same key or element that list it as a successor.
#include <algorithm>
#include <string>

#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using detail::Id;
using detail::ListBody;
using detail::MapEntry;
using detail::Object;
using detail::Op;

namespace {


// Writes the counter, an at sign and the actor's bytes in lowercase hex, high nibble first. For
// example, counter 7 of actor bytes {0x0a, 0xff} gives "7@0aff".
std::string op_name(const Document::Impl& impl, Id id) {
    static const char digits[] = "0123456789abcdef";
    std::string out = std::to_string(id.counter) + "@";
    for (auto b : impl.actors[id.actor]) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Where an op of the store is: its object, its map entry or list element, and which of that
// key's or element's ops it is (for elements 0 is the insert op, k the k-th update). A delete is
// named by one of the ops it removed, with kDelete set.
struct Handle {
    // This is the top bit of sub. A delete's handle keeps the removed op's sub in the low 31 bits,
    // and rebuild masks the bit off with ~kDelete.
    static constexpr std::uint32_t kDelete = 0x80000000u;
    // This obj value marks a slot that no op has filled yet. rebuild uses it to tell missing ops
    // from duplicates.
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::uint32_t obj = kEmpty;
    std::uint32_t index = 0;
    std::uint32_t sub = 0;
};

// The log row that holds an op.
class RowFinder {
public:
    // Lists each actor's log rows in log order. find's lower_bound needs each actor's rows to have
    // non-decreasing max_op.
    explicit RowFinder(const Document::Impl& impl) : log_(impl.log), rows_(impl.actors.size()) {
        for (std::uint32_t r = 0; r < log_.size(); ++r) rows_[log_[r].actor].push_back(r);
    }

    // Returns the first row of the id's actor whose max_op is at or above the counter. It returns
    // none for an unknown actor or when every row of that actor ends below the counter. Say an
    // actor's rows have max ops 5 and 9: counter 7 finds the second row and sets low_ to 5, and
    // later counters from 6 to 9 are then answered from the cache without a search.
    std::optional<std::uint32_t> find(Id id) {
        if (last_ != kNone && log_[last_].actor == id.actor && id.counter <= log_[last_].max_op &&
            id.counter > low_) {
            return last_;
        }
        if (id.actor >= rows_.size()) return std::nullopt;
        const auto& rows = rows_[id.actor];
        auto it = std::lower_bound(rows.begin(), rows.end(), id.counter,
                                   [&](std::uint32_t row, std::uint64_t c) { return log_[row].max_op < c; });
        if (it == rows.end()) return std::nullopt;
        last_ = *it;
        // The cache covers only counters in (low_, max_op], where low_ is the previous row's max
        // op, or 0 for the actor's first row.
        low_ = it == rows.begin() ? 0 : log_[*(it - 1)].max_op;
        return *it;
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    const detail::BlockVector<detail::LoggedChange>& log_;
    std::vector<std::vector<std::uint32_t>> rows_;
    std::uint32_t last_ = kNone;
    std::uint64_t low_ = 0;
};

// Calls f(id, handle) for every stored op and once for every delete.
template <class F>
void visit_ops(const Document::Impl& impl, F&& f) {
    std::vector<Id> deletes;  // of the current key or element, reported already
    // Reports each successor of op that is not itself a stored op of the same key or element. Each
    // is reported as a delete, under op's handle with kDelete set.
    const auto successors = [&](const Op& op, const auto& stored, Handle h) {
        const detail::Successors* succ = impl.successors_of(op);
        if (!succ) return;
        for (const Id& s : succ->ids) {
            if (stored(s)) continue;
            // deletes is cleared per key or element, so a delete that removed several ops there is
            // reported once, under the first op that lists it.
            if (std::find(deletes.begin(), deletes.end(), s) != deletes.end()) continue;
            deletes.push_back(s);
            f(s, Handle{h.obj, h.index, h.sub | Handle::kDelete});
        }
    };
    for (std::uint32_t o = 0; o < impl.objects.size(); ++o) {
        const Object& obj = impl.objects[o];
        if (obj.is_map()) {
            for (std::uint32_t e = 0; e < obj.entries.size(); ++e) {
                const MapEntry& entry = obj.entries[e];
                deletes.clear();
                // This binary search assumes entry.ops is sorted by impl.less on op ids.
                const auto stored = [&](Id s) {
                    auto it = std::lower_bound(entry.ops.begin(), entry.ops.end(), s,
                                               [&](const Op& a, Id b) { return impl.less(a.id(), b); });
                    return it != entry.ops.end() && it->id() == s;
                };
                for (std::uint32_t k = 0; k < entry.ops.size(); ++k) {
                    f(entry.ops[k].id(), Handle{o, e, k});
                    successors(entry.ops[k], stored, Handle{o, e, k});
                }
            }
            continue;
        }
        const ListBody& list = *obj.list;
        detail::ElementStore::Reader reader(list.elements);
        for (std::uint32_t i = 0; i < list.elements.size(); ++i) {
            const Op insert = reader.at(i);
            const std::vector<Op>& updates = list.updates_of(i);
            deletes.clear();
            const auto stored = [&](Id s) {
                if (insert.id() == s) return true;
                return std::any_of(updates.begin(), updates.end(), [&](const Op& u) { return u.id() == s; });
            };
            // The insert op is sub 0, and the k-th update is sub k + 1.
            f(insert.id(), Handle{o, i, 0});
            successors(insert, stored, Handle{o, i, 0});
            for (std::uint32_t k = 0; k < updates.size(); ++k) {
                f(updates[k].id(), Handle{o, i, k + 1});
                successors(updates[k], stored, Handle{o, i, k + 1});
            }
        }
    }
}

}  // namespace

// Counts the ops each log row holds, stored ops and deletes alike, and places them so they end at
// max_op. For example, max_op 10 with 4 ops gives start_op 7. It fails on the first op that no row
// claims, or when a count exceeds max_op, since start_op would then fall below 1.
Result<void> Document::Impl::derive_start_ops() {
    RowFinder rows(*this);
    std::vector<std::uint64_t> counts(log.size(), 0);
    std::optional<Id> orphan;
    visit_ops(*this, [&](Id id, const Handle&) {
        if (auto row = rows.find(id)) {
            ++counts[*row];
        } else if (!orphan) {
            orphan = id;
        }
    });
    if (orphan) return fail("op " + op_name(*this, *orphan) + " belongs to no change");
    for (std::size_t r = 0; r < log.size(); ++r) {
        if (counts[r] > log[r].max_op) return fail("change " + std::to_string(r) + " has more ops than its max op");
        log[r].start_op = log[r].max_op - counts[r] + 1;
    }
    return {};
}

// Passes the changes from row `from` onward to emit, in log order, and stops at emit's first
// failure. It needs start_op to be set for those rows, as derive_start_ops does.
Result<void> Document::Impl::rebuild(std::size_t from,
                                     const std::function<Result<void>(std::size_t, Change&&)>& emit) const {
    if (from >= log.size()) return {};
    // A slot for each op of the wanted changes, in counter order per change.
    std::vector<std::size_t> offset(log.size() - from + 1, 0);
    for (std::size_t r = from; r < log.size(); ++r) {
        const auto& c = log[r];
        // For example, start_op 3 and max_op 5 give 3 slots. The test keeps the subtraction from
        // wrapping when start_op exceeds max_op + 1, which gives the change no slots.
        const std::uint64_t n = c.max_op + 1 >= c.start_op ? c.max_op + 1 - c.start_op : 0;
        offset[r - from + 1] = offset[r - from] + static_cast<std::size_t>(n);
    }
    std::vector<Handle> slots(offset.back());
    // Maps each successor in the wanted changes to the ops that list it. They are collected during
    // the whole walk and sorted only when the op is emitted.
    std::unordered_map<Id, std::vector<Id>, detail::IdHash> preds;
    RowFinder rows(*this);
    std::optional<std::string> problem;
    const auto wanted = [&](Id id) -> std::optional<std::size_t> {
        auto row = rows.find(id);
        if (!row || *row < from) return std::nullopt;
        return *row;
    };
    const auto note = [&](const Op& op) {
        const detail::Successors* succ = successors_of(op);
        if (!succ) return;
        for (const Id& s : succ->ids) {
            if (wanted(s)) preds[s].push_back(op.id());
        }
    };
    visit_ops(*this, [&](Id id, const Handle& h) {
        // A delete handle repeats the sub of an op that is already noted, so only stored ops add
        // preds.
        if (!(h.sub & Handle::kDelete)) {
            // The op is a pred of each of its successors in the wanted changes.
            const Object& obj = objects[h.obj];
            if (obj.is_map()) {
                note(obj.entries[h.index].ops[h.sub]);
            } else {
                note(obj.list->op_at(h.index, h.sub));
            }
        }
        auto row = wanted(id);
        if (!row) return;
        const auto& c = log[*row];
        // A counter below start_op, or one past the change's slot count, means that change's
        // counters are not consecutive. Only the first problem is kept, and the walk goes on to
        // the end.
        if (id.counter < c.start_op) {
            if (!problem) problem = "change " + std::to_string(*row) + ": its ops do not have consecutive counters";
            return;
        }
        const std::size_t at = static_cast<std::size_t>(id.counter - c.start_op);
        if (at >= offset[*row - from + 1] - offset[*row - from]) {
            if (!problem) problem = "change " + std::to_string(*row) + ": its ops do not have consecutive counters";
            return;
        }
        Handle& slot = slots[offset[*row - from] + at];
        // A filled slot means a second op, stored or deleted, has the same counter.
        if (slot.obj != Handle::kEmpty) {
            if (!problem) problem = "op " + op_name(*this, id) + " is stored twice";
            return;
        }
        slot = h;
    });
    if (problem) return fail(*problem);

    // The elements of the list or text last read, read one after another (a splice's ops come
    // in element order).
    std::optional<detail::ElementStore::Reader> reader;
    // The reader is remade only when an insert of a different object comes. Consecutive inserts
    // into one list therefore reuse the reader's position.
    std::uint32_t reader_obj = Handle::kEmpty;
    for (std::size_t r = from; r < log.size(); ++r) {
        const detail::LoggedChange& logged = log[r];
        Change change;
        change.actor = actors[logged.actor];
        change.seq = logged.seq;
        change.start_op = logged.start_op;
        change.time = logged.time;
        change.message = logged.message();
        change.extra = logged.extra();
        for (std::uint32_t d : logged.deps) change.deps.push_back(log[d].hash);
        const std::size_t first = offset[r - from];
        const std::size_t count = offset[r - from + 1] - first;
        change.ops.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const Handle& h = slots[first + k];
            // An empty slot means some counter between start_op and max_op has no op in the store.
            if (h.obj == Handle::kEmpty) {
                return fail("change " + std::to_string(r) + ": its ops do not have consecutive counters");
            }
            const Id id{logged.start_op + k, logged.actor};
            const Object& obj = objects[h.obj];
            ChangeOp& op = change.ops.emplace_back();
            // Ops on the root leave obj unset.
            if (!(obj.id() == detail::kRootId)) op.obj = ObjId{to_public(obj.id())};
            const bool is_delete = h.sub & Handle::kDelete;
            const std::uint32_t sub = h.sub & ~Handle::kDelete;
            std::optional<Op> stored;
            if (obj.is_map()) {
                const MapEntry& entry = obj.entries[h.index];
                op.key = std::string(keys[entry.key]);
                if (!is_delete) stored = entry.ops[sub];
            } else {
                const ListBody& list = *obj.list;
                // An insert is keyed by its origin element, or by none when it was inserted at the
                // head. Updates and deletes are keyed by the element's own id.
                if (!is_delete && sub == 0) {
                    op.insert = true;
                    const std::uint32_t origin = list.origin(h.index);
                    op.key = ElemKey{origin == detail::OrderTree::kNone
                                         ? std::nullopt
                                         : std::optional<OpId>(to_public(list.elements.id(origin)))};
                } else {
                    op.key = ElemKey{to_public(list.elements.id(h.index))};
                }
                if (!is_delete && sub == 0) {
                    if (reader_obj != h.obj) {
                        reader.emplace(list.elements);
                        reader_obj = h.obj;
                    }
                    stored = reader->at(h.index);
                } else if (!is_delete) {
                    stored = list.op_at(h.index, sub);
                }
            }
            if (stored) {
                op.action = stored->action;
                op.value = carried_value(*stored);
            } else {
                // Deletes are not stored, so they carry no value and take the Del action.
                op.action = Action::Del;
            }
            if (auto it = preds.find(id); it != preds.end()) {
                std::vector<Id>& p = it->second;
                // Sorting by less gives the preds one fixed order, whatever order the walk found
                // them in.
                std::sort(p.begin(), p.end(), [this](Id a, Id b) { return less(a, b); });
                for (const Id& pid : p) op.pred.push_back(to_public(pid));
            }
        }
        // On emit's failure, the changes of later rows are not built.
        if (auto ok = emit(r, std::move(change)); !ok) return ok;
    }
    return {};
}

}  // namespace automerge_doc
