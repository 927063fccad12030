#include "automerge_doc/codec/op_rows.h"

namespace automerge_doc::codec {

namespace {

constexpr std::uint64_t kMaxAction = static_cast<std::uint64_t>(Action::Mark);

}  // namespace

Error too_many_rows(std::size_t max_rows) {
    return Error{"more than " + std::to_string(max_rows) +
                 " rows (ops, preds, successors, changes and deps)"};
}

std::uint64_t claimed_rows(const std::vector<Column>& columns, const OpLayout& layout) {
    // Malformed columns count as empty here: reading the rows reports where they go wrong.
    const auto totals = [&](std::uint32_t spec) {
        auto data = find_column(columns, spec);
        auto t = data ? rle_totals(*data) : Result<RleTotals>(RleTotals{});
        return t ? *t : RleTotals{};
    };
    std::uint64_t rows = 0;
    return __builtin_add_overflow(totals(op_col::kAction).values, totals(layout.group_count).sum,
                                  &rows)
               ? UINT64_MAX
               : rows;
}

OpRowReader::OpRowReader(const std::vector<Column>& columns, const OpLayout& layout,
                         std::size_t actors, std::size_t& rows_left)
    : layout_(layout), actors_(actors), rows_left_(rows_left), max_rows_(rows_left) {
    obj_actor_.open(op_col::kObjActor, columns);
    obj_counter_.open(op_col::kObjCounter, columns);
    key_actor_.open(op_col::kKeyActor, columns);
    key_counter_.open(op_col::kKeyCounter, columns);
    key_string_.open(op_col::kKeyString, columns);
    if (layout.with_ids) {
        id_actor_.open(op_col::kIdActor, columns);
        id_counter_.open(op_col::kIdCounter, columns);
    }
    insert_.open(op_col::kInsert, columns);
    action_.open(op_col::kAction, columns);
    group_count_.open(layout.group_count, columns);
    group_actor_.open(layout.group_actor, columns);
    group_counter_.open(layout.group_counter, columns);
    expand_.open(op_col::kExpand, columns);
    mark_name_.open(op_col::kMarkName, columns);
    const auto meta = find_column(columns, op_col::kValueMeta);
    const auto raw = find_column(columns, op_col::kValue);
    has_value_meta_ = meta.has_value();
    has_value_ = raw.has_value();
    value_ = ValueReader(meta.value_or(std::span<const std::uint8_t>{}),
                         raw.value_or(std::span<const std::uint8_t>{}));
}

bool OpRowReader::more() {
    return obj_actor_.has_more() || obj_counter_.has_more() || key_actor_.has_more() ||
           key_counter_.has_more() || key_string_.has_more() || id_actor_.has_more() ||
           id_counter_.has_more() || insert_.has_more() || action_.has_more() ||
           group_count_.has_more() || expand_.has_more() || mark_name_.has_more() ||
           (has_value_meta_ && !value_.at_end());
}

bool OpRowReader::take_row() {
    if (rows_left_ == 0) return false;
    --rows_left_;
    return true;
}

template <class R, class V>
Result<void> OpRowReader::pull(Col<R>& c, V& out, V fallback) {
    if (!c.present) {
        out = fallback;
        return {};
    }
    if (c.reader.at_end()) {
        return fail("op " + std::to_string(row_) + ": column " + spec_name(c.spec) + " ends early");
    }
    auto v = c.reader.next();
    if (!v) {
        return fail("op " + std::to_string(row_) + ": column " + spec_name(c.spec) + ": " +
                    v.error().message);
    }
    out = V(*v);
    return {};
}

Result<void> OpRowReader::check_actor(std::uint64_t index) {
    if (index < actors_) return {};
    return fail("op " + std::to_string(row_) + ": actor index " + std::to_string(index) +
                " out of range (" + std::to_string(actors_) + " actors)");
}

Result<void> OpRowReader::next(OpRow& op) {
    using OptU = std::optional<std::uint64_t>;
    using OptI = std::optional<std::int64_t>;
    using OptS = std::optional<std::string_view>;
    const auto err = [this](const std::string& what) {
        return fail("op " + std::to_string(row_) + ": " + what);
    };
    if (!take_row()) return fail(too_many_rows(max_rows_));

    OptU oa, oc;
    if (auto ok = pull(obj_actor_, oa, OptU{}); !ok) return ok;
    if (auto ok = pull(obj_counter_, oc, OptU{}); !ok) return ok;
    if (oa.has_value() != oc.has_value() || (oc && *oc == 0)) return err("invalid object id");
    op.obj.reset();
    if (oc) {
        if (auto ok = check_actor(*oa); !ok) return ok;
        op.obj = ActorCounter{*oa, *oc};
    }

    OptU ka;
    OptI kc;
    OptS ks;
    if (auto ok = pull(key_actor_, ka, OptU{}); !ok) return ok;
    if (auto ok = pull(key_counter_, kc, OptI{}); !ok) return ok;
    if (auto ok = pull(key_string_, ks, OptS{}); !ok) return ok;
    if (ks) {
        if (ka || kc) return err("key is both a map key and an element");
        op.key = OpRow::Key::Map;
        op.key_string = *ks;
    } else if (kc && *kc == 0 && !ka) {
        op.key = OpRow::Key::Head;
    } else if (kc && *kc > 0 && ka) {
        if (auto ok = check_actor(*ka); !ok) return ok;
        op.key = OpRow::Key::Element;
        op.key_elem = ActorCounter{*ka, static_cast<std::uint64_t>(*kc)};
    } else {
        return err("invalid key");
    }

    if (layout_.with_ids) {
        OptU ia;
        OptI ic;
        if (auto ok = pull(id_actor_, ia, OptU{}); !ok) return ok;
        if (auto ok = pull(id_counter_, ic, OptI{}); !ok) return ok;
        if (!ia || !ic || *ic <= 0) return err("invalid op id");
        if (auto ok = check_actor(*ia); !ok) return ok;
        op.id = ActorCounter{*ia, static_cast<std::uint64_t>(*ic)};
    }

    if (auto ok = pull(insert_, op.insert, false); !ok) return ok;
    if (op.insert && op.key == OpRow::Key::Map) return err("insert with a map key");

    OptU action;
    if (auto ok = pull(action_, action, OptU{}); !ok) return ok;
    if (!action) return err("missing action");
    if (*action > kMaxAction) return err("unknown action " + std::to_string(*action));
    op.action = static_cast<Action>(*action);

    op.value = RawScalar{};
    if (has_value_meta_) {
        if (value_.at_end()) return err("value metadata column ends early");
        auto v = value_.next_raw();
        if (!v) return err(v.error().message);
        op.value = *v;
    }

    const std::string_view group = layout_.group_name;
    OptU count;
    if (auto ok = pull(group_count_, count, OptU{0}); !ok) return ok;
    if (!count) return err("null " + std::string(group) + " count");
    group_.clear();
    for (std::uint64_t k = 0; k < *count; ++k) {
        if (!take_row()) return fail(too_many_rows(max_rows_));
        if (!group_actor_.has_more() || !group_counter_.has_more())
            return err(std::string(group) + " columns end early");
        auto ga = group_actor_.reader.next();
        if (!ga) return err(std::string(group) + " actor: " + ga.error().message);
        auto gc = group_counter_.reader.next();
        if (!gc) return err(std::string(group) + " counter: " + gc.error().message);
        if (!*ga || !*gc || **gc <= 0) return err("invalid " + std::string(group));
        if (auto ok = check_actor(**ga); !ok) return ok;
        group_.push_back(ActorCounter{**ga, static_cast<std::uint64_t>(**gc)});
    }
    op.group = group_;

    if (auto ok = pull(expand_, op.expand, false); !ok) return ok;
    if (auto ok = pull(mark_name_, op.mark_name, OptS{}); !ok) return ok;
    ++row_;
    return {};
}

Result<void> OpRowReader::finish() {
    const std::string group = layout_.group_name;
    if (group_actor_.has_more() || group_counter_.has_more()) {
        return fail(group + " columns hold more entries than the " + group + " counts");
    }
    if (has_value_ && !has_value_meta_) return fail("value column without its metadata column");
    if (!value_.raw_consumed()) return fail("value column is longer than its metadata says");
    return {};
}

}  // namespace automerge_doc::codec
