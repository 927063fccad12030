#include "automerge_doc/codec/change_chunk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "automerge_doc/codec/columns.h"
#include "automerge_doc/codec/leb128.h"

namespace automerge_doc {

using namespace codec;

namespace {

// Op columns of a change chunk.
namespace col {
constexpr std::uint32_t kObjActor = column_spec(0, ColumnType::Actor);       // 0x01
constexpr std::uint32_t kObjCounter = column_spec(0, ColumnType::Uleb);      // 0x02
constexpr std::uint32_t kKeyActor = column_spec(1, ColumnType::Actor);       // 0x11
constexpr std::uint32_t kKeyCounter = column_spec(1, ColumnType::Delta);     // 0x13
constexpr std::uint32_t kKeyString = column_spec(1, ColumnType::String);     // 0x15
constexpr std::uint32_t kInsert = column_spec(3, ColumnType::Boolean);       // 0x34
constexpr std::uint32_t kAction = column_spec(4, ColumnType::Uleb);          // 0x42
constexpr std::uint32_t kValueMeta = column_spec(5, ColumnType::ValueMeta);  // 0x56
constexpr std::uint32_t kValue = column_spec(5, ColumnType::Value);          // 0x57
constexpr std::uint32_t kPredCount = column_spec(7, ColumnType::Group);      // 0x70
constexpr std::uint32_t kPredActor = column_spec(7, ColumnType::Actor);      // 0x71
constexpr std::uint32_t kPredCounter = column_spec(7, ColumnType::Delta);    // 0x73
constexpr std::uint32_t kExpand = column_spec(9, ColumnType::Boolean);       // 0x94
constexpr std::uint32_t kMarkName = column_spec(10, ColumnType::String);     // 0xa5
}  // namespace col

constexpr std::uint64_t kMaxAction = static_cast<std::uint64_t>(Action::Mark);
constexpr std::uint64_t kMaxCounter = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void write_bytes(Bytes& out, std::span<const std::uint8_t> b) {
    write_uleb(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
}

// Change-local actor numbering: the author is 0, every other actor that an op's object, key or
// preds name follows in ascending byte order.
class ActorTable {
public:
    explicit ActorTable(const Change& c) : author_(c.actor) {
        auto add = [&](const OpId& id) {
            if (id.actor != author_) index_.emplace(id.actor, 0);
        };
        for (const auto& op : c.ops) {
            if (op.obj.id) add(*op.obj.id);
            if (const auto* e = std::get_if<ElemKey>(&op.key); e && e->elem) add(*e->elem);
            for (const auto& p : op.pred) add(p);
        }
        std::uint64_t i = 1;
        for (auto& [actor, index] : index_) index = i++;  // std::map iterates in byte order
    }

    std::uint64_t operator()(const Bytes& actor) const {
        return actor == author_ ? 0 : index_.at(actor);
    }
    const std::map<Bytes, std::uint64_t>& others() const { return index_; }

private:
    const Bytes& author_;
    std::map<Bytes, std::uint64_t> index_;
};

std::int64_t as_delta_value(std::uint64_t counter) { return static_cast<std::int64_t>(counter); }

}  // namespace

Bytes encode_change_contents(const Change& c) {
    Bytes out;
    std::vector<ChangeHash> deps = c.deps;
    std::sort(deps.begin(), deps.end());
    write_uleb(out, deps.size());
    for (const auto& d : deps) out.insert(out.end(), d.begin(), d.end());
    write_bytes(out, c.actor);
    write_uleb(out, c.seq);
    write_uleb(out, c.start_op);
    write_sleb(out, c.time);
    if (c.message) {
        write_bytes(out, std::span(reinterpret_cast<const std::uint8_t*>(c.message->data()), c.message->size()));
    } else {
        write_uleb(out, 0);
    }
    const ActorTable actors(c);
    write_uleb(out, actors.others().size());
    for (const auto& [actor, index] : actors.others()) write_bytes(out, actor);

    UlebWriter obj_actor, obj_counter, key_actor, action, pred_count, pred_actor;
    DeltaWriter key_counter, pred_counter;
    StringWriter key_string, mark_name;
    BooleanWriter insert, expand;
    ValueWriter value;
    bool any_expand = false;
    std::vector<OpId> preds;
    for (const auto& op : c.ops) {
        if (op.obj.id) {
            obj_actor.append(actors(op.obj.id->actor));
            obj_counter.append(op.obj.id->counter);
        } else {
            obj_actor.append_null();
            obj_counter.append_null();
        }
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            key_actor.append_null();
            key_counter.append(std::nullopt);
            key_string.append(*key);
        } else {
            const auto& elem = std::get<ElemKey>(op.key).elem;
            if (elem) {
                key_actor.append(actors(elem->actor));
                key_counter.append(as_delta_value(elem->counter));
            } else {
                key_actor.append_null();
                key_counter.append(0);  // the head of the list
            }
            key_string.append_null();
        }
        insert.append(op.insert);
        action.append(static_cast<std::uint64_t>(op.action));
        value.append(op.value);
        preds = op.pred;
        std::sort(preds.begin(), preds.end());
        pred_count.append(preds.size());
        for (const auto& p : preds) {
            pred_actor.append(actors(p.actor));
            pred_counter.append(as_delta_value(p.counter));
        }
        expand.append(op.expand);
        any_expand = any_expand || op.expand;
        mark_name.append(op.mark_name);
    }

    std::vector<ColumnOut> columns;
    columns.push_back({col::kObjActor, obj_actor.finish()});
    columns.push_back({col::kObjCounter, obj_counter.finish()});
    columns.push_back({col::kKeyActor, key_actor.finish()});
    columns.push_back({col::kKeyCounter, key_counter.finish()});
    columns.push_back({col::kKeyString, key_string.finish()});
    columns.push_back({col::kInsert, insert.finish()});
    columns.push_back({col::kAction, action.finish()});
    columns.push_back({col::kValueMeta, value.finish_meta()});
    columns.push_back({col::kValue, value.finish_raw()});
    columns.push_back({col::kPredCount, pred_count.finish()});
    columns.push_back({col::kPredActor, pred_actor.finish()});
    columns.push_back({col::kPredCounter, pred_counter.finish()});
    if (any_expand) columns.push_back({col::kExpand, expand.finish()});
    columns.push_back({col::kMarkName, mark_name.finish()});
    Bytes meta, data;
    write_columns(std::move(columns), std::nullopt, meta, data);
    out.insert(out.end(), meta.begin(), meta.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), c.extra.begin(), c.extra.end());
    return out;
}

Bytes encode_change(const Change& change) {
    return write_chunk(static_cast<std::uint8_t>(ChunkType::Change), encode_change_contents(change));
}

ChangeHash change_hash(const Change& change) {
    return chunk_hash(static_cast<std::uint8_t>(ChunkType::Change), encode_change_contents(change));
}

namespace {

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

class OpDecoder {
public:
    OpDecoder(const std::vector<Column>& cols, const std::vector<Bytes>& actors, const DecodeLimits& limits)
        : actors_(actors), limits_(limits) {
        obj_actor_.open(col::kObjActor, cols);
        obj_counter_.open(col::kObjCounter, cols);
        key_actor_.open(col::kKeyActor, cols);
        key_counter_.open(col::kKeyCounter, cols);
        key_string_.open(col::kKeyString, cols);
        insert_.open(col::kInsert, cols);
        action_.open(col::kAction, cols);
        pred_count_.open(col::kPredCount, cols);
        pred_actor_.open(col::kPredActor, cols);
        pred_counter_.open(col::kPredCounter, cols);
        expand_.open(col::kExpand, cols);
        mark_name_.open(col::kMarkName, cols);
        std::span<const std::uint8_t> meta, raw;
        for (const auto& c : cols) {
            if (c.spec == col::kValueMeta) {
                meta = c.data();
                has_value_meta_ = true;
            }
            if (c.spec == col::kValue) {
                raw = c.data();
                has_value_ = true;
            }
        }
        value_ = ValueReader(meta, raw);
    }

    Result<std::vector<ChangeOp>> decode(std::uint64_t start_op) {
        std::vector<ChangeOp> ops;
        std::size_t rows = 0;
        for (std::size_t row = 0; more_rows(); ++row) {
            if (start_op + row > kMaxCounter)
                return welm::unexpected(op_error(row, "op counter out of range"));
            if (++rows > limits_.max_rows)
                return welm::unexpected(Error{"change has more than " + std::to_string(limits_.max_rows) + " ops and preds"});
            auto op = decode_op(row, rows);
            if (!op) return welm::unexpected(op.error());
            ops.push_back(std::move(*op));
        }
        if (pred_actor_.has_more() || pred_counter_.has_more())
            return welm::unexpected(Error{"pred columns hold more entries than the pred counts"});
        if (has_value_ && !has_value_meta_)
            return welm::unexpected(Error{"value column without its metadata column"});
        if (!value_.raw_consumed())
            return welm::unexpected(Error{"value column is longer than its metadata says"});
        return ops;
    }

private:
    bool more_rows() {
        return obj_actor_.has_more() || obj_counter_.has_more() || key_actor_.has_more() ||
               key_counter_.has_more() || key_string_.has_more() || insert_.has_more() ||
               action_.has_more() || pred_count_.has_more() || expand_.has_more() ||
               mark_name_.has_more() || (has_value_meta_ && !value_.at_end());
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

    Result<ChangeOp> decode_op(std::size_t row, std::size_t& rows) {
        using OptU = std::optional<std::uint64_t>;
        using OptI = std::optional<std::int64_t>;
        using OptS = std::optional<std::string>;
        ChangeOp op;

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

        auto np = pull(row, pred_count_, OptU{0});
        if (!np) return welm::unexpected(np.error());
        if (!*np) return welm::unexpected(op_error(row, "null pred count"));
        for (std::uint64_t k = 0; k < **np; ++k) {
            if (++rows > limits_.max_rows)
                return welm::unexpected(Error{"change has more than " + std::to_string(limits_.max_rows) + " ops and preds"});
            if (!pred_actor_.has_more() || !pred_counter_.has_more())
                return welm::unexpected(op_error(row, "pred columns end early"));
            auto pa = pred_actor_.reader.next();
            if (!pa) return welm::unexpected(op_error(row, "pred actor: " + pa.error().message));
            auto pc = pred_counter_.reader.next();
            if (!pc) return welm::unexpected(op_error(row, "pred counter: " + pc.error().message));
            if (!*pa || !*pc || **pc <= 0) return welm::unexpected(op_error(row, "invalid pred"));
            auto a = actor(row, **pa);
            if (!a) return welm::unexpected(a.error());
            op.pred.push_back(OpId{static_cast<std::uint64_t>(**pc), std::move(*a)});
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
    const DecodeLimits& limits_;
    OpColumn<UlebReader> obj_actor_, obj_counter_, key_actor_, action_, pred_count_, pred_actor_;
    OpColumn<DeltaReader> key_counter_, pred_counter_;
    OpColumn<StringReader> key_string_, mark_name_;
    OpColumn<BooleanReader> insert_, expand_;
    ValueReader value_;
    bool has_value_meta_ = false;
    bool has_value_ = false;
};

bool known_change_column(std::uint32_t spec) {
    switch (spec) {
        case col::kObjActor:
        case col::kObjCounter:
        case col::kKeyActor:
        case col::kKeyCounter:
        case col::kKeyString:
        case col::kInsert:
        case col::kAction:
        case col::kValueMeta:
        case col::kValue:
        case col::kPredCount:
        case col::kPredActor:
        case col::kPredCounter:
        case col::kExpand:
        case col::kMarkName:
            return true;
        default:
            return false;
    }
}

Error field_error(const char* field, const Error& e) { return Error{std::string(field) + ": " + e.message}; }

}  // namespace

Result<Change> decode_change_contents(std::span<const std::uint8_t> contents, const DecodeLimits& limits) {
    Reader r(contents);
    Change c;

    auto ndeps = r.uleb();
    if (!ndeps) return welm::unexpected(field_error("deps", ndeps.error()));
    if (*ndeps > r.remaining() / 32) return welm::unexpected(Error{"deps: truncated"});
    for (std::uint64_t i = 0; i < *ndeps; ++i) {
        auto h = r.bytes(32);
        ChangeHash hash{};
        std::copy(h->begin(), h->end(), hash.begin());
        c.deps.push_back(hash);
    }

    auto actor = r.length_prefixed();
    if (!actor) return welm::unexpected(field_error("actor", actor.error()));
    c.actor.assign(actor->begin(), actor->end());

    auto seq = r.uleb();
    if (!seq) return welm::unexpected(field_error("seq", seq.error()));
    if (*seq == 0) return welm::unexpected(Error{"seq: must not be 0"});
    c.seq = *seq;

    auto start_op = r.uleb();
    if (!start_op) return welm::unexpected(field_error("start op", start_op.error()));
    if (*start_op == 0) return welm::unexpected(Error{"start op: must not be 0"});
    if (*start_op > kMaxCounter) return welm::unexpected(Error{"start op: out of range"});
    c.start_op = *start_op;

    auto time = r.sleb();
    if (!time) return welm::unexpected(field_error("time", time.error()));
    c.time = *time;

    auto message = r.length_prefixed();
    if (!message) return welm::unexpected(field_error("message", message.error()));
    if (!is_valid_utf8(*message)) return welm::unexpected(Error{"message: not valid UTF-8"});
    if (!message->empty()) c.message = std::string(message->begin(), message->end());

    std::vector<Bytes> actors{c.actor};
    auto nactors = r.uleb();
    if (!nactors) return welm::unexpected(field_error("actors", nactors.error()));
    if (*nactors > r.remaining()) return welm::unexpected(Error{"actors: truncated"});
    for (std::uint64_t i = 0; i < *nactors; ++i) {
        auto a = r.length_prefixed();
        if (!a) return welm::unexpected(field_error("actors", a.error()));
        actors.emplace_back(a->begin(), a->end());
    }

    auto meta = read_column_metadata(r);
    if (!meta) return welm::unexpected(field_error("op columns", meta.error()));
    for (const auto& m : *meta) {
        if (m.spec & kDeflateBit)
            return welm::unexpected(Error{"op column " + spec_name(m.spec) + " is compressed, which a change chunk does not allow"});
        if (!known_change_column(m.spec))
            return welm::unexpected(Error{"unknown op column " + spec_name(m.spec)});
    }
    auto cols = read_column_data(r, *meta, false, 0);
    if (!cols) return welm::unexpected(field_error("op columns", cols.error()));
    c.extra.assign(r.rest().begin(), r.rest().end());

    auto ops = OpDecoder(*cols, actors, limits).decode(c.start_op);
    if (!ops) return welm::unexpected(ops.error());
    c.ops = std::move(*ops);

    if (encode_change_contents(c) != Bytes(contents.begin(), contents.end()))
        return welm::unexpected(Error{"change chunk is not in canonical form"});
    return c;
}

Result<Change> decode_change(std::span<const std::uint8_t> input, const DecodeLimits& limits) {
    auto chunk = read_chunk(input, limits.max_inflated);
    if (!chunk) return welm::unexpected(chunk.error());
    if (chunk->type != static_cast<std::uint8_t>(ChunkType::Change) &&
        chunk->type != static_cast<std::uint8_t>(ChunkType::CompressedChange))
        return welm::unexpected(Error{"chunk type " + std::to_string(chunk->type) + " is not a change"});
    if (chunk->size != input.size())
        return welm::unexpected(Error{std::to_string(input.size() - chunk->size) +
                                      " bytes after the change chunk"});
    return decode_change_contents(chunk->contents(), limits);
}

}  // namespace automerge_doc
