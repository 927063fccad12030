/*
 * Reads the op columns of a change chunk or a document chunk as rows and checks each row's form.
 * OpRowReader opens one reader per column the layout names and tries to count the rows up front.
 * next() then takes one value from each column per op, in the order object, key, id, insert,
 * action, value, group, marks. Each op and each group entry draws on a `rows_left` budget that
 * several readers can share, and finish() refuses leftovers once the last row is read. ObjectRows,
 * count_made_objects and claimed_rows scan single columns run by run, without reading rows.
 */
#include "automerge_doc/codec/op_rows.h"

#include <algorithm>

namespace automerge_doc::codec {

namespace {

// Action codes are taken as they stand up to the value of Action::Mark; next() refuses any greater
// code.
constexpr std::uint64_t kMaxAction = static_cast<std::uint64_t>(Action::Mark);

}  // namespace

Error too_many_rows(std::size_t max_rows) {
    return Error{"more than " + std::to_string(max_rows) +
                 " rows (ops, preds, successors, changes and deps)"};
}

// Example: three ops whose group counts are 1, 0 and 2 claim 3 + 3 = 6 rows. An absent or
// unreadable column adds 0.
std::uint64_t claimed_rows(const std::vector<Column>& columns, const OpLayout& layout) {
    // Malformed columns count as empty here: reading the rows reports where they go wrong.
    const auto totals = [&](std::uint32_t spec) {
        auto data = find_column(columns, spec);
        auto t = data ? rle_totals(*data) : Result<RleTotals>(RleTotals{});
        return t ? *t : RleTotals{};
    };
    std::uint64_t rows = 0;
    // An overflowing sum saturates to UINT64_MAX, so any budget a caller compares it with is
    // exceeded.
    return __builtin_add_overflow(totals(op_col::kAction).values, totals(layout.group_count).sum,
                                  &rows)
               ? UINT64_MAX
               : rows;
}

// `rows_left` is held by reference, so each row this reader takes also shrinks the caller's count.
// `max_rows_` keeps the starting budget for the error text.
OpRowReader::OpRowReader(const std::vector<Column>& columns, const OpLayout& layout,
                         std::size_t actors, std::size_t& rows_left)
    : layout_(layout), actors_(actors), rows_left_(rows_left), max_rows_(rows_left) {
    at_.obj_actor.open(op_col::kObjActor, columns);
    at_.obj_counter.open(op_col::kObjCounter, columns);
    at_.key_actor.open(op_col::kKeyActor, columns);
    at_.key_counter.open(op_col::kKeyCounter, columns);
    at_.key_string.open(op_col::kKeyString, columns);
    // A change layout leaves the id columns unopened; they then report no values and are never
    // read.
    if (layout.with_ids) {
        at_.id_actor.open(op_col::kIdActor, columns);
        at_.id_counter.open(op_col::kIdCounter, columns);
    }
    at_.insert.open(op_col::kInsert, columns);
    at_.action.open(op_col::kAction, columns);
    at_.group_count.open(layout.group_count, columns);
    at_.group_actor.open(layout.group_actor, columns);
    at_.group_counter.open(layout.group_counter, columns);
    at_.expand.open(op_col::kExpand, columns);
    at_.mark_name.open(op_col::kMarkName, columns);
    // The value columns go to one ValueReader, with empty spans for absent ones. Whether each was
    // present is kept for finish().
    const auto meta = find_column(columns, op_col::kValueMeta);
    const auto raw = find_column(columns, op_col::kValue);
    has_value_meta_ = meta.has_value();
    has_value_ = raw.has_value();
    at_.value = ValueReader(meta.value_or(std::span<const std::uint8_t>{}),
                            raw.value_or(std::span<const std::uint8_t>{}));

    // Rows: as many as the longest column of one value per row holds.
    rows_known_ = true;
    // Only columns that hold one value per row are counted here. The value bytes and the group
    // actor and counter columns are left out, because their lengths follow the metadata and the
    // group counts.
    for (std::uint32_t spec :
         {op_col::kObjActor, op_col::kObjCounter, op_col::kKeyActor, op_col::kKeyCounter,
          op_col::kKeyString, op_col::kIdActor, op_col::kIdCounter, op_col::kInsert,
          op_col::kAction, op_col::kValueMeta, layout.group_count, op_col::kExpand,
          op_col::kMarkName}) {
        // Id columns found in a change chunk are ignored, so they neither lengthen nor break the
        // count.
        if (!layout.with_ids && (spec == op_col::kIdActor || spec == op_col::kIdCounter)) continue;
        auto data = find_column(columns, spec);
        if (!data) continue;
        auto n = count_values(*data, static_cast<std::uint8_t>(column_type(spec)));
        if (!n) {
            rows_known_ = false;  // malformed: read until reading says where
            break;
        }
        // The longest column sets the row count. A present column that is shorter fails as "ends
        // early" when a row reaches its end.
        rows_ = std::max(rows_, *n);
    }
}

// Used when the rows could not be counted: another row follows while any per-row column still has
// values.
bool OpRowReader::more_slow() {
    return at_.obj_actor.has_more() || at_.obj_counter.has_more() || at_.key_actor.has_more() ||
           at_.key_counter.has_more() || at_.key_string.has_more() || at_.id_actor.has_more() ||
           at_.id_counter.has_more() || at_.insert.has_more() || at_.action.has_more() ||
           at_.group_count.has_more() || at_.expand.has_more() || at_.mark_name.has_more() ||
           (has_value_meta_ && !at_.value.at_end());
}

Error OpRowReader::row_error(const std::string& what) const {
    return Error{"op " + std::to_string(at_.row) + ": " + what};
}

// Reports the column that get() last recorded as failing, and whether it ran out or was malformed.
Error OpRowReader::column_failure() const {
    if (failed_ended_) return row_error("column " + spec_name(failed_spec_) + " ends early");
    return row_error("column " + spec_name(failed_spec_) + ": " + failed_error_);
}

Error OpRowReader::actor_error(std::uint64_t index) const {
    return row_error("actor index " + std::to_string(index) + " out of range (" +
                     std::to_string(actors_) + " actors)");
}

// The op is charged to the budget before any column is read, so the group entries charged later
// come on top of it.
Result<void> OpRowReader::next(OpRow& op) {
    using OptU = std::optional<std::uint64_t>;
    using OptI = std::optional<std::int64_t>;
    using OptS = std::optional<std::string_view>;
    if (!take_row()) return fail(too_many_rows(max_rows_));

    OptU oa, oc;
    if (!get(at_.obj_actor, oa, OptU{}) || !get(at_.obj_counter, oc, OptU{}))
        return fail(column_failure());
    // The object is either null in both columns (the root) or set in both with a positive counter.
    // For example, a null actor with counter 5 is refused, and so is counter 0.
    if (oa.has_value() != oc.has_value() || (oc && *oc == 0))
        return fail(row_error("invalid object id"));
    op.obj.reset();
    if (oc) {
        if (!check_actor(*oa)) return fail(actor_error(*oa));
        op.obj = ActorCounter{*oa, *oc};
    }

    OptU ka;
    OptI kc;
    OptS ks;
    if (!get(at_.key_actor, ka, OptU{}) || !get(at_.key_counter, kc, OptI{}) ||
        !get(at_.key_string, ks, OptS{})) {
        return fail(column_failure());
    }
    // A string makes a map key. Counter 0 with a null actor is the list head, and a positive
    // counter with an actor is an element. Any other mix, such as counter 0 with an actor, is
    // refused.
    if (ks) {
        if (ka || kc) return fail(row_error("key is both a map key and an element"));
        op.key = OpRow::Key::Map;
        op.key_string = *ks;
    } else if (kc && *kc == 0 && !ka) {
        op.key = OpRow::Key::Head;
    } else if (kc && *kc > 0 && ka) {
        if (!check_actor(*ka)) return fail(actor_error(*ka));
        op.key = OpRow::Key::Element;
        op.key_elem = ActorCounter{*ka, static_cast<std::uint64_t>(*kc)};
    } else {
        return fail(row_error("invalid key"));
    }

    if (layout_.with_ids) {
        if (auto ok = read_id(op); !ok) return ok;
    }

    if (!get(at_.insert, op.insert, false)) return fail(column_failure());
    // Only list keys may insert.
    if (op.insert && op.key == OpRow::Key::Map) return fail(row_error("insert with a map key"));

    OptU action;
    if (!get(at_.action, action, OptU{})) return fail(column_failure());
    // An absent action column reads as null for every row, so each row fails here.
    if (!action) return fail(row_error("missing action"));
    if (*action > kMaxAction) return fail(row_error("unknown action " + std::to_string(*action)));
    op.action = static_cast<Action>(*action);

    // The value is reset first, so without a metadata column every row's value stays null.
    op.value = RawScalar{};
    if (has_value_meta_ && !at_.value.step(op.value)) {
        return fail(
            row_error(at_.value.ended() ? "value metadata column ends early" : at_.value.error()));
    }

    // group_ is reused from row to row, so `op.group` points into it only until the next group is
    // read.
    if (auto ok = read_group(); !ok) return ok;
    op.group = group_;

    if (!get(at_.expand, op.expand, false) || !get(at_.mark_name, op.mark_name, OptS{}))
        return fail(column_failure());
    // The row index moves only after a whole row succeeds, so every error above names the row that
    // failed.
    ++at_.row;
    return {};
}

Result<void> OpRowReader::read_id(OpRow& op) {
    std::optional<std::uint64_t> ia;
    std::optional<std::int64_t> ic;
    if (!get(at_.id_actor, ia, std::optional<std::uint64_t>{}) ||
        !get(at_.id_counter, ic, std::optional<std::int64_t>{}))
        return fail(column_failure());
    // Both parts must be present and the counter positive.
    if (!ia || !ic || *ic <= 0) return fail(row_error("invalid op id"));
    if (!check_actor(*ia)) return fail(actor_error(*ia));
    op.id = ActorCounter{*ia, static_cast<std::uint64_t>(*ic)};
    return {};
}

// Only the id and group columns advance. The other columns stay where they were, which is why
// more() must rely on the counted rows: the fallback check would still see their values.
Result<void> OpRowReader::next_ids(OpRow& op) {
    if (!take_row()) return fail(too_many_rows(max_rows_));
    if (auto ok = read_id(op); !ok) return ok;
    if (auto ok = read_group(); !ok) return ok;
    op.group = group_;
    ++at_.row;
    return {};
}

Result<void> OpRowReader::read_group() {
    using OptU = std::optional<std::uint64_t>;
    using OptI = std::optional<std::int64_t>;
    OptU count;
    // An absent count column reads as 0 for every row, so an op with no group column has no
    // entries. A null count in a present column is refused.
    if (!get(at_.group_count, count, OptU{0})) return fail(column_failure());
    if (!count) return fail(row_error("null " + std::string(layout_.group_name) + " count"));
    group_.clear();
    // Each entry takes one more row from the budget. An op with two entries therefore costs three
    // rows.
    for (std::uint64_t k = 0; k < *count; ++k) {
        if (!take_row()) return fail(too_many_rows(max_rows_));
        const std::string group = layout_.group_name;
        // A column that has run out is reported apart from one that is malformed.
        if (!at_.group_actor.has_more() || !at_.group_counter.has_more())
            return fail(row_error(group + " columns end early"));
        OptU ga;
        OptI gc;
        if (!at_.group_actor.reader.step(ga))
            return fail(row_error(group + " actor: " + at_.group_actor.reader.error()));
        if (!at_.group_counter.reader.step(gc))
            return fail(row_error(group + " counter: " + at_.group_counter.reader.error()));
        if (!ga || !gc || *gc <= 0) return fail(row_error("invalid " + group));
        if (!check_actor(*ga)) return fail(actor_error(*ga));
        group_.push_back(ActorCounter{*ga, static_cast<std::uint64_t>(*gc)});
    }
    return {};
}

// Only the two object columns are read, and they stay absent when the chunk lacks them.
ObjectRows::ObjectRows(const std::vector<Column>& columns) {
    if (auto data = find_column(columns, op_col::kObjActor)) {
        actor_.present = true;
        actor_.reader = UlebReader(*data);
    }
    if (auto data = find_column(columns, op_col::kObjCounter)) {
        counter_.present = true;
        counter_.reader = UlebReader(*data);
    }
}

// `left` > 0 means the pending value still covers a row. Otherwise the next run is read into
// `value` and `left`. A failure sticks, so the same column is not read past its end again.
bool ObjectRows::Pending::fill() {
    if (left > 0) return true;
    if (!present) {
        // An absent column reads as nulls for every row.
        value.reset();
        left = UINT64_MAX;
        return true;
    }
    if (failed || reader.at_end() || !reader.step_many(value, UINT64_MAX, left)) {
        failed = true;
        return false;
    }
    return true;
}

void ObjectRows::take(std::uint64_t n) {
    actor_.left -= n;
    counter_.left -= n;
    at_ += n;
}

// Example: actor runs [0 ×5], counter runs [1 ×2, 2 ×3]. count_from(0, 10) takes min(5, 2, 10) = 2
// rows of (0, 1), sees counter 2 and stops at 2. count_from(2, 10) takes the remaining 3 rows,
// hits the end of both columns and returns 3.
std::uint64_t ObjectRows::count_from(std::uint64_t row, std::uint64_t most) {
    // Skips to `row` whole runs at a time, taking no more than the rows the pending runs still
    // cover.
    while (at_ < row) {
        if (!actor_.fill() || !counter_.fill()) return 0;
        take(std::min({actor_.left, counter_.left, row - at_}));
    }
    if (!actor_.fill() || !counter_.fill()) return 0;
    // With both columns absent, every row reads as null without end, so the count would always
    // reach `most`.
    if (!actor_.present && !counter_.present) return 0;  // no end to count to
    const std::optional<std::uint64_t> actor = actor_.value, counter = counter_.value;
    std::uint64_t n = 0;
    while (n < most && actor_.fill() && counter_.fill() && actor_.value == actor &&
           counter_.value == counter) {
        const std::uint64_t step = std::min({actor_.left, counter_.left, most - n});
        take(step);
        n += step;
    }
    return n;
}

// An absent action column makes no objects. Null runs are skipped, and a run of four MakeMap
// actions adds 4 in one step.
std::optional<std::uint64_t> count_made_objects(const std::vector<Column>& columns) {
    auto data = find_column(columns, op_col::kAction);
    if (!data) return 0;
    UlebReader reader(*data);
    std::uint64_t made = 0;
    while (!reader.at_end()) {
        std::optional<std::uint64_t> action;
        std::uint64_t n = 0;
        if (!reader.step_many(action, UINT64_MAX, n)) return std::nullopt;
        if (!action) continue;
        switch (static_cast<Action>(*action)) {
            case Action::MakeMap:
            case Action::MakeList:
            case Action::MakeText:
            case Action::MakeTable:
                // An overflowing total is treated like a malformed column.
                if (__builtin_add_overflow(made, n, &made)) return std::nullopt;
                break;
            default:
                break;
        }
    }
    return made;
}

// Group entries beyond the sum of the counts, a raw value column with no metadata, and raw bytes
// the metadata never claimed are all refused. These errors name no row.
Result<void> OpRowReader::finish() {
    const std::string group = layout_.group_name;
    if (at_.group_actor.has_more() || at_.group_counter.has_more()) {
        return fail(group + " columns hold more entries than the " + group + " counts");
    }
    if (has_value_ && !has_value_meta_) return fail("value column without its metadata column");
    if (!at_.value.raw_consumed()) return fail("value column is longer than its metadata says");
    return {};
}

}  // namespace automerge_doc::codec
