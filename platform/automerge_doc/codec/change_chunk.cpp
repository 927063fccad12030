#include "automerge_doc/codec/change_chunk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "automerge_doc/codec/columns.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_rows.h"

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
        if (!is_op_column(m.spec, kChangeOps))
            return welm::unexpected(Error{"unknown op column " + spec_name(m.spec)});
    }
    auto cols = read_column_data(r, *meta, false, 0);
    if (!cols) return welm::unexpected(field_error("op columns", cols.error()));
    c.extra.assign(r.rest().begin(), r.rest().end());

    std::size_t rows_left = limits.max_rows;
    auto rows = read_op_rows(*cols, actors, kChangeOps, rows_left);
    if (!rows) return welm::unexpected(rows.error());
    if (!rows->empty() && rows->size() - 1 > kMaxCounter - c.start_op)
        return welm::unexpected(Error{"op " + std::to_string(kMaxCounter - c.start_op + 1) + ": op counter out of range"});
    c.ops.reserve(rows->size());
    for (auto& row : *rows) {
        c.ops.push_back(ChangeOp{std::move(row.obj), std::move(row.key), row.insert, row.action, std::move(row.value),
                                 std::move(row.group), row.expand, std::move(row.mark_name)});
    }

    if (!std::ranges::equal(encode_change_contents(c), contents))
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
