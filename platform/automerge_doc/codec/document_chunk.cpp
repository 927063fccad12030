#include "automerge_doc/codec/document_chunk.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_columns.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/value_column.h"

namespace automerge_doc {

using namespace codec;

namespace {

Error change_error(std::size_t row, const std::string& what) {
    return Error{"change " + std::to_string(row) + ": " + what};
}

template <class R>
struct ChangeColumn {
    std::uint32_t spec;
    bool present = false;
    R reader;

    ChangeColumn(std::uint32_t s, const std::vector<Column>& cols) : spec(s) {
        if (auto data = find_column(cols, s)) {
            present = true;
            reader = R(*data);
        }
    }
    bool has_more() { return present && !reader.at_end(); }

    template <class V>
    Result<V> pull(std::size_t row, V fallback) {
        if (!present) return fallback;
        if (reader.at_end())
            return fail(change_error(row, "column " + spec_name(spec) + " ends early"));
        auto v = reader.next();
        if (!v)
            return fail(change_error(row, "column " + spec_name(spec) + ": " + v.error().message));
        return V(std::move(*v));
    }
};

Result<std::vector<DocumentChange>> read_changes(const std::vector<Column>& cols,
                                                 const std::vector<Bytes>& actors,
                                                 std::size_t& rows_left, std::size_t max_rows) {
    using OptU = std::optional<std::uint64_t>;
    using OptI = std::optional<std::int64_t>;
    ChangeColumn<UlebReader> actor(change_col::kActor, cols),
        deps_count(change_col::kDepsCount, cols);
    ChangeColumn<DeltaReader> seq(change_col::kSeq, cols), max_op(change_col::kMaxOp, cols),
        time(change_col::kTime, cols), deps_index(change_col::kDepsIndex, cols);
    ChangeColumn<StringReader> message(change_col::kMessage, cols);
    const auto meta = find_column(cols, change_col::kExtraMeta);
    const auto raw = find_column(cols, change_col::kExtra);
    const bool has_meta = meta.has_value(), has_raw = raw.has_value();
    ValueReader extra(meta.value_or(std::span<const std::uint8_t>{}),
                      raw.value_or(std::span<const std::uint8_t>{}));
    if (has_raw && !has_meta) return fail("extra data column without its metadata column");

    std::vector<DocumentChange> out;
    for (std::size_t row = 0;
         actor.has_more() || seq.has_more() || max_op.has_more() || time.has_more() ||
         message.has_more() || deps_count.has_more() || (has_meta && !extra.at_end());
         ++row) {
        if (rows_left == 0) return fail(too_many_rows(max_rows));
        --rows_left;
        DocumentChange c;
        auto a = actor.pull(row, OptU{});
        if (!a) return fail(a.error());
        if (!*a) return fail(change_error(row, "missing actor"));
        if (**a >= actors.size())
            return fail(change_error(row, "actor index " + std::to_string(**a) + " out of range (" +
                                              std::to_string(actors.size()) + " actors)"));
        c.actor = actors[static_cast<std::size_t>(**a)];
        auto s = seq.pull(row, OptI{});
        if (!s) return fail(s.error());
        if (!*s || **s <= 0) return fail(change_error(row, "missing or invalid seq"));
        c.seq = static_cast<std::uint64_t>(**s);
        auto m = max_op.pull(row, OptI{});
        if (!m) return fail(m.error());
        if (!*m || **m < 0) return fail(change_error(row, "missing or invalid max op"));
        c.max_op = static_cast<std::uint64_t>(**m);
        auto t = time.pull(row, OptI{});
        if (!t) return fail(t.error());
        c.time = t->value_or(0);
        auto msg = message.pull(row, std::optional<std::string_view>{});
        if (!msg) return fail(msg.error());
        if (*msg && !(*msg)->empty()) c.message = std::string(**msg);
        auto n = deps_count.pull(row, OptU{0});
        if (!n) return fail(n.error());
        if (!*n) return fail(change_error(row, "null deps count"));
        for (std::uint64_t k = 0; k < **n; ++k) {
            if (rows_left == 0) return fail(too_many_rows(max_rows));
            --rows_left;
            if (!deps_index.has_more()) return fail(change_error(row, "deps column ends early"));
            auto d = deps_index.reader.next();
            if (!d) return fail(change_error(row, "deps: " + d.error().message));
            if (!*d || **d < 0) return fail(change_error(row, "invalid dep"));
            c.deps.push_back(static_cast<std::uint64_t>(**d));
        }
        if (has_meta) {
            if (extra.at_end()) return fail(change_error(row, "extra metadata column ends early"));
            auto e = extra.next();
            if (!e) return fail(change_error(row, "extra data: " + e.error().message));
            if (auto* b = std::get_if<ByteString>(&*e)) {
                c.extra = std::move(b->value);
            } else if (!std::holds_alternative<Null>(*e)) {
                return fail(change_error(row, "extra data is not a byte string"));
            }
        }
        out.push_back(std::move(c));
    }
    if (deps_index.has_more()) return fail("deps column holds more entries than the deps counts");
    if (!extra.raw_consumed()) return fail("extra data column is longer than its metadata says");
    return out;
}

Error field_error(const char* field, const Error& e) {
    return Error{std::string(field) + ": " + e.message};
}

}  // namespace

Result<DocumentSections> decode_document_sections(std::span<const std::uint8_t> contents,
                                                  const DecodeLimits& limits) {
    Reader r(contents);
    DocumentSections doc;

    auto nactors = r.uleb();
    if (!nactors) return fail(field_error("actors", nactors.error()));
    if (*nactors > r.remaining()) return fail("actors: truncated");
    for (std::uint64_t i = 0; i < *nactors; ++i) {
        auto a = r.length_prefixed();
        if (!a) return fail(field_error("actors", a.error()));
        doc.actors.emplace_back(a->begin(), a->end());
    }

    auto nheads = r.uleb();
    if (!nheads) return fail(field_error("heads", nheads.error()));
    if (*nheads > r.remaining() / 32) return fail("heads: truncated");
    for (std::uint64_t i = 0; i < *nheads; ++i) {
        auto h = r.bytes(32);
        ChangeHash hash{};
        std::copy(h->begin(), h->end(), hash.begin());
        doc.heads.push_back(hash);
    }

    auto change_meta = read_column_metadata(r);
    if (!change_meta) return fail(field_error("change columns", change_meta.error()));
    auto op_meta = read_column_metadata(r);
    if (!op_meta) return fail(field_error("op columns", op_meta.error()));
    for (const auto& m : *change_meta)
        if (!is_change_column(m.spec & ~kDeflateBit))
            return fail("unknown change column " + spec_name(m.spec));
    for (const auto& m : *op_meta)
        if (!is_op_column(m.spec & ~kDeflateBit, kDocumentOps))
            return fail("unknown op column " + spec_name(m.spec));
    const auto inflated = [](const std::vector<Column>& cols) {
        std::size_t n = 0;
        for (const Column& c : cols) n += c.inflated.size();
        return n;
    };
    doc.inflated_left = limits.max_inflated;
    auto change_cols = read_column_data(r, *change_meta, true, doc.inflated_left);
    if (!change_cols) return fail(field_error("change columns", change_cols.error()));
    doc.inflated_left -= inflated(*change_cols);
    auto op_cols = read_column_data(r, *op_meta, true, doc.inflated_left);
    if (!op_cols) return fail(field_error("op columns", op_cols.error()));
    doc.inflated_left -= inflated(*op_cols);
    doc.op_columns = std::move(*op_cols);

    // What the columns claim, counted run by run: past the budget, nothing more is read.
    // (Malformed columns count as empty here: reading the rows reports where they go wrong.)
    std::uint64_t claimed = claimed_rows(doc.op_columns, kDocumentOps);
    for (auto [spec, sum] :
         {std::pair{change_col::kActor, false}, std::pair{change_col::kDepsCount, true}}) {
        if (auto data = find_column(*change_cols, spec)) {
            if (auto t = rle_totals(*data)) {
                if (__builtin_add_overflow(claimed, sum ? t->sum : t->values, &claimed))
                    claimed = UINT64_MAX;
            }
        }
    }
    if (claimed > limits.max_rows) return fail(too_many_rows(limits.max_rows));
    doc.rows_left = limits.max_rows;
    auto changes = read_changes(*change_cols, doc.actors, doc.rows_left, limits.max_rows);
    if (!changes) return fail(changes.error());
    doc.changes = std::move(*changes);
    for (std::size_t i = 0; i < doc.changes.size(); ++i)
        for (auto d : doc.changes[i].deps)
            if (d >= doc.changes.size())
                return fail(change_error(i, "dep " + std::to_string(d) + " names no change"));

    if (!r.at_end()) {
        std::vector<std::uint64_t> index;
        while (!r.at_end()) {
            auto i = r.uleb();
            if (!i) return fail(field_error("heads index", i.error()));
            if (*i >= doc.changes.size())
                return fail("heads index: row " + std::to_string(*i) + " names no change");
            index.push_back(*i);
        }
        if (index.size() != doc.heads.size())
            return fail("heads index: " + std::to_string(index.size()) + " entries for " +
                        std::to_string(doc.heads.size()) + " heads");
        doc.heads_index = std::move(index);
    }
    return doc;
}

Result<DocumentChunk> decode_document_contents(std::span<const std::uint8_t> contents,
                                               const DecodeLimits& limits) {
    auto sections = decode_document_sections(contents, limits);
    if (!sections) return fail(sections.error());
    DocumentChunk doc;
    doc.actors = std::move(sections->actors);
    doc.heads = std::move(sections->heads);
    doc.changes = std::move(sections->changes);
    doc.heads_index = std::move(sections->heads_index);
    OpRowReader rows(sections->op_columns, kDocumentOps, doc.actors.size(), sections->rows_left);
    const auto id_of = [&](const ActorCounter& id) {
        return OpId{id.counter, doc.actors[id.actor]};
    };
    OpRow row;
    while (rows.more()) {
        if (auto ok = rows.next(row); !ok) return fail(ok.error());
        DocumentOp& op = doc.ops.emplace_back();
        op.id = id_of(row.id);
        if (row.obj) op.obj = ObjId{id_of(*row.obj)};
        switch (row.key) {
            case OpRow::Key::Map:
                op.key = std::string(row.key_string);
                break;
            case OpRow::Key::Head:
                op.key = ElemKey{};
                break;
            case OpRow::Key::Element:
                op.key = ElemKey{id_of(row.key_elem)};
                break;
        }
        op.insert = row.insert;
        op.action = row.action;
        op.value = to_scalar(row.value);
        op.succ.reserve(row.group.size());
        for (const ActorCounter& s : row.group) op.succ.push_back(id_of(s));
        op.expand = row.expand;
        if (row.mark_name) op.mark_name = std::string(*row.mark_name);
    }
    if (auto ok = rows.finish(); !ok) return fail(ok.error());
    return doc;
}

Result<DocumentChunk> decode_document(std::span<const std::uint8_t> input,
                                      const DecodeLimits& limits) {
    auto chunk = read_chunk(input, limits.max_inflated);
    if (!chunk) return fail(chunk.error());
    if (chunk->type != static_cast<std::uint8_t>(ChunkType::Document))
        return fail("chunk type " + std::to_string(chunk->type) + " is not a document");
    if (chunk->size != input.size())
        return fail(std::to_string(input.size() - chunk->size) + " bytes after the document chunk");
    return decode_document_contents(chunk->contents(), limits);
}

Result<History> rebuild_changes(const DocumentChunk& doc) {
    const std::size_t n = doc.changes.size();

    // Seq runs 1, 2, … and max op never falls, per actor; each actor's changes in stored order.
    std::map<Bytes, std::vector<std::size_t>> by_actor;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = doc.changes[i];
        auto& list = by_actor[c.actor];
        if (c.seq != list.size() + 1)
            return fail(change_error(i, "seq " + std::to_string(c.seq) + " where " +
                                            std::to_string(list.size() + 1) + " was expected"));
        // An empty change repeats the max op of the change before it.
        if (!list.empty() && c.max_op < doc.changes[list.back()].max_op)
            return fail(change_error(i, "max op falls"));
        list.push_back(i);
    }

    History out;
    out.changes.resize(n);
    std::vector<std::vector<ChangeOp>> ops(n);
    std::vector<std::vector<std::uint64_t>> counters(n);
    auto change_of = [&](const OpId& id) -> std::optional<std::size_t> {
        auto it = by_actor.find(id.actor);
        if (it == by_actor.end()) return std::nullopt;
        const auto& list = it->second;
        auto pos = std::lower_bound(list.begin(), list.end(), id.counter,
                                    [&](std::size_t row, std::uint64_t counter) {
                                        return doc.changes[row].max_op < counter;
                                    });
        if (pos == list.end()) return std::nullopt;
        return *pos;
    };

    // Preds from successors; successors that are not stored ops were deletes.
    std::map<OpId, std::size_t> stored;
    for (std::size_t i = 0; i < doc.ops.size(); ++i) {
        if (!stored.emplace(doc.ops[i].id, i).second)
            return fail("op " + std::to_string(i) + ": op id stored twice");
    }
    std::vector<std::vector<OpId>> preds(doc.ops.size());
    std::map<OpId, ChangeOp> deletes;
    for (const auto& op : doc.ops) {
        for (const auto& s : op.succ) {
            if (auto it = stored.find(s); it != stored.end()) {
                preds[it->second].push_back(op.id);
                continue;
            }
            auto [it, fresh] = deletes.try_emplace(s);
            if (fresh) {
                it->second.obj = op.obj;
                it->second.key = op.insert ? OpKey(ElemKey{op.id}) : op.key;
                it->second.action = Action::Del;
            }
            it->second.pred.push_back(op.id);
        }
    }

    auto place = [&](const OpId& id, ChangeOp op) -> Result<void> {
        auto row = change_of(id);
        if (!row) {
            static const char digits[] = "0123456789abcdef";
            std::string name = std::to_string(id.counter) + "@";
            for (auto b : id.actor) name += {digits[b >> 4], digits[b & 0xf]};
            return fail("op " + name + " belongs to no change");
        }
        std::sort(op.pred.begin(), op.pred.end());
        counters[*row].push_back(id.counter);
        ops[*row].push_back(std::move(op));
        return {};
    };
    for (std::size_t i = 0; i < doc.ops.size(); ++i) {
        const auto& d = doc.ops[i];
        if (auto ok = place(d.id, ChangeOp{d.obj, d.key, d.insert, d.action, d.value,
                                           std::move(preds[i]), d.expand, d.mark_name});
            !ok)
            return fail(ok.error());
    }
    for (auto& [id, op] : deletes)
        if (auto ok = place(id, std::move(op)); !ok) return fail(ok.error());

    std::vector<bool> is_dep(n, false);
    out.hashes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& dc = doc.changes[i];
        Change& c = out.changes[i];
        // Order this change's ops by counter; they must run without gaps up to max op.
        std::vector<std::size_t> order(ops[i].size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return counters[i][a] < counters[i][b]; });
        c.start_op = order.empty() ? dc.max_op + 1 : counters[i][order.front()];
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (counters[i][order[k]] != c.start_op + k)
                return fail(change_error(i, "its ops do not have consecutive counters"));
            c.ops.push_back(std::move(ops[i][order[k]]));
        }
        if (!order.empty() && c.start_op + order.size() - 1 != dc.max_op)
            return fail(change_error(i, "its last op is not its max op"));
        c.actor = dc.actor;
        c.seq = dc.seq;
        c.time = dc.time;
        c.message = dc.message;
        c.extra = dc.extra;
        for (auto d : dc.deps) {
            if (d >= i) return fail(change_error(i, "depends on a change stored after it"));
            c.deps.push_back(out.hashes[static_cast<std::size_t>(d)]);
            is_dep[static_cast<std::size_t>(d)] = true;
        }
        std::sort(c.deps.begin(), c.deps.end());
        out.hashes[i] = change_hash(c);
    }

    std::vector<ChangeHash> heads;
    for (std::size_t i = 0; i < n; ++i)
        if (!is_dep[i]) heads.push_back(out.hashes[i]);
    std::sort(heads.begin(), heads.end());
    std::vector<ChangeHash> stored_heads = doc.heads;
    std::sort(stored_heads.begin(), stored_heads.end());
    if (heads != stored_heads) return fail("mismatching heads");
    if (doc.heads_index) {
        for (std::size_t k = 0; k < doc.heads.size(); ++k)
            if (out.hashes[static_cast<std::size_t>((*doc.heads_index)[k])] != doc.heads[k])
                return fail("heads index does not match the heads");
    }
    return out;
}

}  // namespace automerge_doc
