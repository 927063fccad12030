#include "automerge_doc/codec/op_rows.h"

#include <limits>

namespace automerge_doc::codec {

namespace {

constexpr std::uint64_t kMaxAction = static_cast<std::uint64_t>(Action::Mark);

constexpr std::uint32_t kObjActor = column_spec(0, ColumnType::Actor);       // 0x01
constexpr std::uint32_t kObjCounter = column_spec(0, ColumnType::Uleb);      // 0x02
constexpr std::uint32_t kKeyActor = column_spec(1, ColumnType::Actor);       // 0x11
constexpr std::uint32_t kKeyCounter = column_spec(1, ColumnType::Delta);     // 0x13
constexpr std::uint32_t kKeyString = column_spec(1, ColumnType::String);     // 0x15
constexpr std::uint32_t kIdActor = column_spec(2, ColumnType::Actor);        // 0x21
constexpr std::uint32_t kIdCounter = column_spec(2, ColumnType::Delta);      // 0x23
constexpr std::uint32_t kInsert = column_spec(3, ColumnType::Boolean);       // 0x34
constexpr std::uint32_t kAction = column_spec(4, ColumnType::Uleb);          // 0x42
constexpr std::uint32_t kValueMeta = column_spec(5, ColumnType::ValueMeta);  // 0x56
constexpr std::uint32_t kValue = column_spec(5, ColumnType::Value);          // 0x57
constexpr std::uint32_t kExpand = column_spec(9, ColumnType::Boolean);       // 0x94
constexpr std::uint32_t kMarkName = column_spec(10, ColumnType::String);     // 0xa5

Error op_error(std::size_t row, const std::string& what) {
    return Error{"op " + std::to_string(row) + ": " + what};
}

// One op column: its reader, or defaults when the column is absent.
template <class R>
struct OpColumn {
    std::uint32_t spec = 0;
    bool present = false;
    R reader;

    void open(std::uint32_t s, const std::vector<Column>& cols) {
        spec = s;
        for (const auto& c : cols) {
            if (c.spec == s) {
                present = true;
                reader = R(c.data());
            }
        }
    }
    bool has_more() { return present && !reader.at_end(); }
};

class OpReader {
public:
    OpReader(const std::vector<Column>& cols, const std::vector<Bytes>& actors, const OpLayout& layout,
             std::size_t& rows_left)
        : actors_(actors), layout_(layout), rows_left_(rows_left) {
        obj_actor_.open(kObjActor, cols);
        obj_counter_.open(kObjCounter, cols);
        key_actor_.open(kKeyActor, cols);
        key_counter_.open(kKeyCounter, cols);
        key_string_.open(kKeyString, cols);
        if (layout.with_ids) {
            id_actor_.open(kIdActor, cols);
            id_counter_.open(kIdCounter, cols);
        }
        insert_.open(kInsert, cols);
        action_.open(kAction, cols);
        group_count_.open(column_spec(layout.group_id, ColumnType::Group), cols);
        group_actor_.open(column_spec(layout.group_id, ColumnType::Actor), cols);
        group_counter_.open(column_spec(layout.group_id, ColumnType::Delta), cols);
        expand_.open(kExpand, cols);
        mark_name_.open(kMarkName, cols);
        std::span<const std::uint8_t> meta, raw;
        for (const auto& c : cols) {
            if (c.spec == kValueMeta) {
                meta = c.data();
                has_value_meta_ = true;
            }
            if (c.spec == kValue) {
                raw = c.data();
                has_value_ = true;
            }
        }
        value_ = ValueReader(meta, raw);
    }

    Result<std::vector<OpRow>> read() {
        std::vector<OpRow> ops;
        for (std::size_t row = 0; more_rows(); ++row) {
            if (!take_row()) return welm::unexpected(too_many_rows(max_rows_));
            auto op = read_op(row);
            if (!op) return welm::unexpected(op.error());
            ops.push_back(std::move(*op));
        }
        const char* group = layout_.group_id == 7 ? "pred" : "successor";
        if (group_actor_.has_more() || group_counter_.has_more())
            return welm::unexpected(Error{std::string(group) + " columns hold more entries than the " + group + " counts"});
        if (has_value_ && !has_value_meta_)
            return welm::unexpected(Error{"value column without its metadata column"});
        if (!value_.raw_consumed())
            return welm::unexpected(Error{"value column is longer than its metadata says"});
        return ops;
    }

private:
    bool take_row() {
        if (rows_left_ == 0) return false;
        --rows_left_;
        return true;
    }

    bool more_rows() {
        return obj_actor_.has_more() || obj_counter_.has_more() || key_actor_.has_more() ||
               key_counter_.has_more() || key_string_.has_more() || id_actor_.has_more() ||
               id_counter_.has_more() || insert_.has_more() || action_.has_more() ||
               group_count_.has_more() || expand_.has_more() || mark_name_.has_more() ||
               (has_value_meta_ && !value_.at_end());
    }

    // The next value of a per-op column; the column's default when it is absent.
    template <class R, class V>
    Result<V> pull(std::size_t row, OpColumn<R>& c, V fallback) {
        if (!c.present) return fallback;
        if (c.reader.at_end())
            return welm::unexpected(op_error(row, "column " + spec_name(c.spec) + " ends early"));
        auto v = c.reader.next();
        if (!v) return welm::unexpected(op_error(row, "column " + spec_name(c.spec) + ": " + v.error().message));
        return V(std::move(*v));
    }

    Result<Bytes> actor(std::size_t row, std::uint64_t index) const {
        if (index >= actors_.size())
            return welm::unexpected(op_error(row, "actor index " + std::to_string(index) +
                                                      " out of range (" + std::to_string(actors_.size()) + " actors)"));
        return actors_[static_cast<std::size_t>(index)];
    }

    Result<OpRow> read_op(std::size_t row) {
        using OptU = std::optional<std::uint64_t>;
        using OptI = std::optional<std::int64_t>;
        using OptS = std::optional<std::string>;
        OpRow op;

        auto oa = pull(row, obj_actor_, OptU{});
        if (!oa) return welm::unexpected(oa.error());
        auto oc = pull(row, obj_counter_, OptU{});
        if (!oc) return welm::unexpected(oc.error());
        if (oa->has_value() != oc->has_value() || (oc->has_value() && **oc == 0))
            return welm::unexpected(op_error(row, "invalid object id"));
        if (*oc) {
            auto a = actor(row, **oa);
            if (!a) return welm::unexpected(a.error());
            op.obj = ObjId{OpId{**oc, std::move(*a)}};
        }

        auto ka = pull(row, key_actor_, OptU{});
        if (!ka) return welm::unexpected(ka.error());
        auto kc = pull(row, key_counter_, OptI{});
        if (!kc) return welm::unexpected(kc.error());
        auto ks = pull(row, key_string_, OptS{});
        if (!ks) return welm::unexpected(ks.error());
        if (*ks) {
            if (*ka || *kc) return welm::unexpected(op_error(row, "key is both a map key and an element"));
            op.key = std::move(**ks);
        } else if (*kc && **kc == 0 && !*ka) {
            op.key = ElemKey{};
        } else if (*kc && **kc > 0 && *ka) {
            auto a = actor(row, **ka);
            if (!a) return welm::unexpected(a.error());
            op.key = ElemKey{OpId{static_cast<std::uint64_t>(**kc), std::move(*a)}};
        } else {
            return welm::unexpected(op_error(row, "invalid key"));
        }

        if (layout_.with_ids) {
            auto ia = pull(row, id_actor_, OptU{});
            if (!ia) return welm::unexpected(ia.error());
            auto ic = pull(row, id_counter_, OptI{});
            if (!ic) return welm::unexpected(ic.error());
            if (!*ia || !*ic || **ic <= 0) return welm::unexpected(op_error(row, "invalid op id"));
            auto a = actor(row, **ia);
            if (!a) return welm::unexpected(a.error());
            op.id = OpId{static_cast<std::uint64_t>(**ic), std::move(*a)};
        }

        auto ins = pull(row, insert_, false);
        if (!ins) return welm::unexpected(ins.error());
        op.insert = *ins;
        if (op.insert && std::holds_alternative<std::string>(op.key))
            return welm::unexpected(op_error(row, "insert with a map key"));

        auto act = pull(row, action_, OptU{});
        if (!act) return welm::unexpected(act.error());
        if (!*act) return welm::unexpected(op_error(row, "missing action"));
        if (**act > kMaxAction)
            return welm::unexpected(op_error(row, "unknown action " + std::to_string(**act)));
        op.action = static_cast<Action>(**act);

        if (has_value_meta_) {
            if (value_.at_end()) return welm::unexpected(op_error(row, "value metadata column ends early"));
            auto v = value_.next();
            if (!v) return welm::unexpected(op_error(row, v.error().message));
            op.value = std::move(*v);
        }

        const char* group = layout_.group_id == 7 ? "pred" : "successor";
        auto count = pull(row, group_count_, OptU{0});
        if (!count) return welm::unexpected(count.error());
        if (!*count) return welm::unexpected(op_error(row, std::string("null ") + group + " count"));
        for (std::uint64_t k = 0; k < **count; ++k) {
            if (!take_row()) return welm::unexpected(too_many_rows(max_rows_));
            if (!group_actor_.has_more() || !group_counter_.has_more())
                return welm::unexpected(op_error(row, std::string(group) + " columns end early"));
            auto ga = group_actor_.reader.next();
            if (!ga) return welm::unexpected(op_error(row, std::string(group) + " actor: " + ga.error().message));
            auto gc = group_counter_.reader.next();
            if (!gc) return welm::unexpected(op_error(row, std::string(group) + " counter: " + gc.error().message));
            if (!*ga || !*gc || **gc <= 0) return welm::unexpected(op_error(row, std::string("invalid ") + group));
            auto a = actor(row, **ga);
            if (!a) return welm::unexpected(a.error());
            op.group.push_back(OpId{static_cast<std::uint64_t>(**gc), std::move(*a)});
        }

        auto ex = pull(row, expand_, false);
        if (!ex) return welm::unexpected(ex.error());
        op.expand = *ex;
        auto mn = pull(row, mark_name_, OptS{});
        if (!mn) return welm::unexpected(mn.error());
        op.mark_name = std::move(*mn);
        return op;
    }

    const std::vector<Bytes>& actors_;
    const OpLayout layout_;
    std::size_t& rows_left_;
    std::size_t max_rows_ = rows_left_;
    OpColumn<UlebReader> obj_actor_, obj_counter_, key_actor_, id_actor_, action_, group_count_, group_actor_;
    OpColumn<DeltaReader> key_counter_, id_counter_, group_counter_;
    OpColumn<StringReader> key_string_, mark_name_;
    OpColumn<BooleanReader> insert_, expand_;
    ValueReader value_;
    bool has_value_meta_ = false;
    bool has_value_ = false;
};

}  // namespace

Error too_many_rows(std::size_t max_rows) {
    return Error{"more than " + std::to_string(max_rows) + " rows (ops, preds, successors, changes and deps)"};
}

bool is_op_column(std::uint32_t spec, const OpLayout& layout) {
    switch (spec) {
        case kObjActor:
        case kObjCounter:
        case kKeyActor:
        case kKeyCounter:
        case kKeyString:
        case kInsert:
        case kAction:
        case kValueMeta:
        case kValue:
        case kExpand:
        case kMarkName:
            return true;
        case kIdActor:
        case kIdCounter:
            return layout.with_ids;
        default:
            return spec == column_spec(layout.group_id, ColumnType::Group) ||
                   spec == column_spec(layout.group_id, ColumnType::Actor) ||
                   spec == column_spec(layout.group_id, ColumnType::Delta);
    }
}

Result<std::vector<OpRow>> read_op_rows(const std::vector<Column>& columns, const std::vector<Bytes>& actors,
                                        const OpLayout& layout, std::size_t& rows_left) {
    return OpReader(columns, actors, layout, rows_left).read();
}

}  // namespace automerge_doc::codec
