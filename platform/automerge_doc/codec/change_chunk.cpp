/*
 * Encodes a Change as change chunk contents and decodes those contents back.
 * encode_change_contents writes the header fields, then the non-author actors as ActorTable
 * numbers them, then the op columns through OpColumnWriter and write_columns, then the extra
 * bytes. encode_change and change_hash wrap those same contents as a chunk or as its hash.
 * decode_change_contents reads the fields in the same order, checks ranges and row limits, and
 * rebuilds ops with OpRowReader and fill_op. It then compares a fresh encoding with its input.
 */
#include "automerge_doc/codec/change_chunk.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/codec/op_writer.h"
#include "automerge_doc/codec/utf8.h"

namespace automerge_doc {

using namespace codec;

namespace {

// Op counters must fit in a signed 64-bit value. Decoding checks start_op, and start_op plus each
// op's index, against this bound.
constexpr std::uint64_t kMaxCounter =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void write_bytes(Bytes& out, std::span<const std::uint8_t> b) {
    write_uleb(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
}

// Change-local actor numbering: the author is 0, every other actor that an op's object, key or
// preds name follows in ascending byte order.
class ActorTable {
  public:
    // author_ refers to c.actor, so the Change must outlive the table. For example, with author A
    // and ops naming C and B, B gets index 1 and C gets index 2; the author never appears in
    // index_.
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

    // Throws std::out_of_range for an actor that no op of the change named.
    std::uint64_t operator()(const Bytes& actor) const {
        return actor == author_ ? 0 : index_.at(actor);
    }
    const std::map<Bytes, std::uint64_t>& others() const { return index_; }

  private:
    const Bytes& author_;
    std::map<Bytes, std::uint64_t> index_;
};

}  // namespace

Bytes encode_change_contents(const Change& c) {
    Bytes out;
    // Deps are sorted on a copy, so the bytes, and therefore the hash, do not depend on their
    // order in c.
    std::vector<ChangeHash> deps = c.deps;
    std::sort(deps.begin(), deps.end());
    write_uleb(out, deps.size());
    for (const auto& d : deps) out.insert(out.end(), d.begin(), d.end());
    write_bytes(out, c.actor);
    write_uleb(out, c.seq);
    write_uleb(out, c.start_op);
    write_sleb(out, c.time);
    // A missing message and an empty one both encode as length 0, and decoding gives back no
    // message for either.
    if (c.message) {
        write_bytes(out, std::span(reinterpret_cast<const std::uint8_t*>(c.message->data()),
                                   c.message->size()));
    } else {
        write_uleb(out, 0);
    }
    const ActorTable actors(c);
    write_uleb(out, actors.others().size());
    for (const auto& [actor, index] : actors.others()) write_bytes(out, actor);

    OpColumnWriter ops(kChangeOps);
    std::vector<OpId> preds;
    // Turns an op id into the change-local actor number plus its counter, as the op columns store
    // it.
    const auto local = [&](const OpId& id) { return ActorCounter{actors(id.actor), id.counter}; };
    for (const auto& op : c.ops) {
        ops.object(op.obj.id ? std::optional<ActorCounter>(local(*op.obj.id)) : std::nullopt);
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            ops.map_key(*key);
        } else {
            const auto& elem = std::get<ElemKey>(op.key).elem;
            ops.element_key(elem ? std::optional<ActorCounter>(local(*elem)) : std::nullopt);
        }
        ops.insert(op.insert);
        ops.action(op.action);
        ops.value(op.value);
        // Preds are sorted on a reused copy, so each op's group is written in op id order whatever
        // its order in c.
        preds = op.pred;
        std::sort(preds.begin(), preds.end());
        ops.group_count(preds.size());
        for (const auto& p : preds) ops.group_entry(local(p));
        ops.mark(op.expand, op.mark_name);
    }
    Bytes meta, data;
    // All column metadata goes before all column data, and the extra bytes then run to the end of
    // the contents.
    write_columns(ops.finish(), std::nullopt, meta, data);
    out.insert(out.end(), meta.begin(), meta.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), c.extra.begin(), c.extra.end());
    return out;
}

Bytes encode_change(const Change& change) {
    return write_chunk(static_cast<std::uint8_t>(ChunkType::Change),
                       encode_change_contents(change));
}

ChangeHash change_hash(const Change& change) {
    return chunk_hash(static_cast<std::uint8_t>(ChunkType::Change), encode_change_contents(change));
}

Result<Change> decode_change_contents(std::span<const std::uint8_t> contents,
                                      const DecodeLimits& limits) {
    Reader r(contents);
    Change c;

    if (auto ok = read_hashes(r, "deps", c.deps); !ok) return fail(ok.error());

    auto actor = r.length_prefixed();
    if (!actor) return fail(field_error("actor", actor.error()));
    c.actor.assign(actor->begin(), actor->end());

    auto seq = r.uleb();
    if (!seq) return fail(field_error("seq", seq.error()));
    // seq and start op count from 1, so 0 is refused.
    if (*seq == 0) return fail("seq: must not be 0");
    c.seq = *seq;

    auto start_op = r.uleb();
    if (!start_op) return fail(field_error("start op", start_op.error()));
    if (*start_op == 0) return fail("start op: must not be 0");
    if (*start_op > kMaxCounter) return fail("start op: out of range");
    c.start_op = *start_op;

    auto time = r.sleb();
    if (!time) return fail(field_error("time", time.error()));
    c.time = *time;

    auto message = r.length_prefixed();
    if (!message) return fail(field_error("message", message.error()));
    if (!is_valid_utf8(*message)) return fail("message: not valid UTF-8");
    if (!message->empty()) c.message = std::string(message->begin(), message->end());

    // The author takes index 0 in the decoding table, as ActorTable numbers it, and the listed
    // actors follow from index 1.
    std::vector<Bytes> actors{c.actor};
    if (auto ok = read_actors(r, "actors", actors); !ok) return fail(ok.error());

    auto meta = read_column_metadata(r);
    if (!meta) return fail(field_error("op columns", meta.error()));
    for (const auto& m : *meta) {
        if (m.spec & kDeflateBit)
            return fail("op column " + spec_name(m.spec) +
                        " is compressed, which a change chunk does not allow");
        if (!is_op_column(m.spec, kChangeOps))
            return fail("unknown op column " + spec_name(m.spec));
    }
    auto cols = read_column_data(r, *meta, false, 0);
    if (!cols) return fail(field_error("op columns", cols.error()));
    // Everything after the column data is kept as extra, so it is written back unchanged on
    // re-encoding.
    c.extra.assign(r.rest().begin(), r.rest().end());

    // The claimed row count is checked before any row is read, so a few bytes of runs cannot make
    // the decoder reserve millions of ops.
    if (claimed_rows(*cols, kChangeOps) > limits.max_rows)
        return fail(too_many_rows(limits.max_rows));
    std::size_t rows_left = limits.max_rows;
    OpRowReader rows(*cols, kChangeOps, actors.size(), rows_left);
    OpRow row;
    while (rows.more()) {
        if (auto ok = rows.next(row); !ok) return fail(ok.error());
        const std::size_t n = c.ops.size();
        // Op n gets counter start_op + n, which must not exceed kMaxCounter. With start_op =
        // kMaxCounter, op 0 passes (0 > 0 is false) and the next op fails with the message "op 1".
        if (n > kMaxCounter - c.start_op) {
            return fail("op " + std::to_string(kMaxCounter - c.start_op + 1) +
                        ": op counter out of range");
        }
        ChangeOp& op = c.ops.emplace_back();
        fill_op(row, actors, op, op.pred);
    }
    if (auto ok = rows.finish(); !ok) return fail(ok.error());

    // Re-encoding is what rejects input that decodes but is not canonical. Unsorted deps are an
    // example: they decode, but re-encode sorted and so no longer match.
    if (!std::ranges::equal(encode_change_contents(c), contents))
        return fail("change chunk is not in canonical form");
    return c;
}

Result<Change> decode_change(std::span<const std::uint8_t> input, const DecodeLimits& limits) {
    auto chunk = read_chunk(input, limits.max_inflated);
    if (!chunk) return fail(chunk.error());
    if (chunk->type != static_cast<std::uint8_t>(ChunkType::Change) &&
        chunk->type != static_cast<std::uint8_t>(ChunkType::CompressedChange))
        return fail("chunk type " + std::to_string(chunk->type) + " is not a change");
    // The chunk must fill the input exactly. chunk->size is at most input.size(), so the
    // difference is the number of trailing bytes.
    if (chunk->size != input.size())
        return fail(std::to_string(input.size() - chunk->size) + " bytes after the change chunk");
    return decode_change_contents(chunk->contents(), limits);
}

}  // namespace automerge_doc
