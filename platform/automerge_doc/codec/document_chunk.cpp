#include "automerge_doc/codec/document_chunk.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_columns.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/value_column.h"
#include "page_block/page_block.h"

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
    // Room for the rows the actor column claims (one actor a row), so that the rows are not
    // moved as they come; a claim is not trusted past the row budget, nor past kAheadRows
    // (a longer history grows as it is read).
    constexpr std::size_t kAheadRows = std::size_t{1} << 20;
    if (const auto actors_data = find_column(cols, change_col::kActor)) {
        if (const auto totals = rle_totals(*actors_data)) {
            out.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(totals->values, std::min(rows_left, kAheadRows))));
        }
    }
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

}  // namespace

Result<DocumentSections> decode_document_sections(std::span<const std::uint8_t> contents,
                                                  const DecodeLimits& limits) {
    Reader r(contents);
    DocumentSections doc;

    if (auto ok = read_actors(r, "actors", doc.actors); !ok) return fail(ok.error());
    if (auto ok = read_hashes(r, "heads", doc.heads); !ok) return fail(ok.error());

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

    // What the columns claim, counted run by run: past the budget, nothing more is read.
    // (Malformed columns count as empty here: reading the rows reports where they go wrong.)
    std::uint64_t claimed = 0;
    for (auto [spec, sum] :
         {std::pair{change_col::kActor, false}, std::pair{change_col::kDepsCount, true}}) {
        if (auto data = find_column(*change_cols, spec)) {
            if (auto t = rle_totals(*data)) {
                if (__builtin_add_overflow(claimed, sum ? t->sum : t->values, &claimed))
                    claimed = UINT64_MAX;
            }
        }
    }
    // The change rows are read while the op columns inflate, when what they claim fits the
    // budget; what they say counts once the op columns are sound and within the budget too.
    doc.rows_left = limits.max_rows;
    std::optional<Result<std::vector<DocumentChange>>> changes;
    const auto read_change_rows = [&] {
        if (claimed <= limits.max_rows)
            changes = read_changes(*change_cols, doc.actors, doc.rows_left, limits.max_rows);
    };
    auto op_cols = read_column_data(r, *op_meta, true, doc.inflated_left, read_change_rows);
    if (!op_cols) return fail(field_error("op columns", op_cols.error()));
    doc.inflated_left -= inflated(*op_cols);
    doc.op_columns = std::move(*op_cols);
    if (__builtin_add_overflow(claimed, claimed_rows(doc.op_columns, kDocumentOps), &claimed))
        claimed = UINT64_MAX;
    if (claimed > limits.max_rows || !changes) return fail(too_many_rows(limits.max_rows));
    if (!*changes) return fail(changes->error());
    doc.changes = std::move(**changes);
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
    OpRow row;
    while (rows.more()) {
        if (auto ok = rows.next(row); !ok) return fail(ok.error());
        DocumentOp& op = doc.ops.emplace_back();
        op.id = op_id_of(row.id, doc.actors);
        fill_op(row, doc.actors, op, op.succ);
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

namespace {

std::string op_name(const OpId& id) {
    static const char digits[] = "0123456789abcdef";
    std::string name = std::to_string(id.counter) + "@";
    for (auto b : id.actor) name += {digits[b >> 4], digits[b & 0xf]};
    return name;
}

// The change an op id belongs to: the change of its actor with the smallest max op at or above
// its counter.
class ChangeFinder {
  public:
    ChangeFinder(const std::vector<DocumentChange>& changes,
                 const std::vector<std::uint32_t>& actor_of, std::size_t actors)
        : changes_(changes), rows_(actors) {
        for (std::uint32_t r = 0; r < changes.size(); ++r) rows_[actor_of[r]].push_back(r);
    }

    std::optional<std::uint32_t> find(const ActorCounter& id) {
        // Ops of one change mostly come together: try the change found last first.
        if (last_ != kNone && last_actor_ == id.actor && id.counter <= changes_[last_].max_op &&
            id.counter > low_) {
            return last_;
        }
        const auto& rows = rows_[static_cast<std::size_t>(id.actor)];
        auto it = std::lower_bound(
            rows.begin(), rows.end(), id.counter,
            [&](std::uint32_t row, std::uint64_t c) { return changes_[row].max_op < c; });
        if (it == rows.end()) return std::nullopt;
        last_ = *it;
        last_actor_ = id.actor;
        low_ = it == rows.begin() ? 0 : changes_[*(it - 1)].max_op;
        return *it;
    }

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    const std::vector<DocumentChange>& changes_;
    std::vector<std::vector<std::uint32_t>> rows_;  // per actor, in stored order
    std::uint32_t last_ = kNone;
    std::uint64_t last_actor_ = 0;
    std::uint64_t low_ = 0;
};

// One op of a change being rebuilt: a stored op, or a delete known from the successors of the
// ops it removed.
struct Slot {
    enum class State : std::uint8_t { Empty, Deleted, Stored };
    static constexpr std::uint32_t kRoot = UINT32_MAX;

    std::uint64_t obj_counter = 0;
    union {
        const char* key_string;         // Map
        std::uint64_t key_counter = 0;  // Element
    };
    union {
        const std::uint8_t* value_bytes;  // strings, bytes, unknown values
        std::uint64_t value_number = 0;   // everything else
    };
    std::uint32_t obj_actor = kRoot;
    std::uint32_t key_length_or_actor = 0;  // Map: the key's length; Element: its actor
    std::uint32_t value_length = 0;
    State state = State::Empty;
    OpRow::Key key = OpRow::Key::Map;
    bool insert = false;
    Action action = Action::Del;
    bool expand = false;
    bool mark = false;  // its mark name is in the batch's marks
    std::uint8_t value_code = 0;

    void set_obj(const std::optional<ActorCounter>& obj) {
        obj_actor = obj ? static_cast<std::uint32_t>(obj->actor) : kRoot;
        obj_counter = obj ? obj->counter : 0;
    }
    void set_key(OpRow::Key kind, std::string_view string, const ActorCounter& elem) {
        key = kind;
        if (kind == OpRow::Key::Map) {
            key_string = string.data();
            key_length_or_actor = static_cast<std::uint32_t>(string.size());
        } else {
            key_counter = elem.counter;
            key_length_or_actor = static_cast<std::uint32_t>(elem.actor);
        }
    }
    void set_value(const RawScalar& v) {
        value_code = v.code;
        if (v.code == 6 || v.code == 7 || v.code > 9) {
            value_bytes = v.bytes.data();
            value_length = static_cast<std::uint32_t>(v.bytes.size());
        } else {
            value_number = v.number;
        }
    }
    RawScalar value() const {
        RawScalar v;
        v.code = value_code;
        if (value_code == 6 || value_code == 7 || value_code > 9) {
            v.bytes = std::span<const std::uint8_t>(value_bytes, value_length);
        } else {
            v.number = value_number;
        }
        return v;
    }
};

// The slots of one batch, which can be tens of thousands of ops. A large batch's room is a
// mapping of its own, so that it goes back to the system when the rebuild ends: from the heap,
// memory freed by a thread of its own (the history check's) stays resident in that thread's
// heap for the rest of the process.
class SlotRoom {
  public:
    static_assert(std::is_trivially_destructible_v<Slot>);

    // `n` empty slots; what was there before is gone.
    void assign(std::size_t n) {
        const std::size_t bytes = n * sizeof(Slot);
        if (bytes > room_.size()) {
            constexpr std::size_t kMapFrom = page_block::kHugePage / 4;
            const std::size_t whole = (bytes + page_block::kHugePage - 1) / page_block::kHugePage;
            room_ = page_block::PageBlock(bytes < kMapFrom ? bytes : whole * page_block::kHugePage,
                                          false);
        }
        data_ = reinterpret_cast<Slot*>(room_.data());
        size_ = n;
        std::uninitialized_fill_n(data_, n, Slot{});
    }
    Slot& operator[](std::size_t i) { return data_[i]; }
    const Slot* begin() const { return data_; }

  private:
    page_block::PageBlock room_;
    Slot* data_ = nullptr;
    std::size_t size_ = 0;
};
static_assert(sizeof(Slot) == 48);

}  // namespace

Result<void> rebuild_changes(const DocumentSections& doc, const RebuildEmit& emit,
                             const RebuildOptions& options) {
    const std::size_t n = doc.changes.size();
    const auto stopped = [&] {
        return options.stop && options.stop->load(std::memory_order_relaxed);
    };

    // Seq runs 1, 2, … and max op never falls, per actor.
    std::map<Bytes, std::uint32_t> actor_index;
    for (std::uint32_t a = 0; a < doc.actors.size(); ++a) actor_index.emplace(doc.actors[a], a);
    std::vector<std::uint32_t> actor_of(n);
    std::vector<std::uint64_t> seq(doc.actors.size(), 0), max_op(doc.actors.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const DocumentChange& c = doc.changes[i];
        const std::uint32_t a = actor_index.at(c.actor);
        actor_of[i] = a;
        if (c.seq != seq[a] + 1) {
            return fail(change_error(i, "seq " + std::to_string(c.seq) + " where " +
                                            std::to_string(seq[a] + 1) + " was expected"));
        }
        // An empty change repeats the max op of the change before it.
        if (seq[a] > 0 && c.max_op < max_op[a]) return fail(change_error(i, "max op falls"));
        seq[a] = c.seq;
        max_op[a] = c.max_op;
    }
    ChangeFinder finder(doc.changes, actor_of, doc.actors.size());
    const auto id_of = [&](const ActorCounter& id) { return op_id_of(id, doc.actors); };

    // One reader for every pass: the rows were counted against the budget when the columns were
    // decoded, and the passes after the first read only rows the first one checked.
    std::size_t rows_left = SIZE_MAX;
    OpRowReader rows(doc.op_columns, kDocumentOps, doc.actors.size(), rows_left);
    const OpRowReader::Position first_row = rows.position();
    OpRow row;
    std::size_t uncounted = 0;
    std::size_t& decoded = options.rows_decoded ? *options.rows_decoded : uncounted;
    decoded = 0;
    // The next row into `row`, its index into `k`.
    const auto read_row = [&](std::size_t& k) -> Result<void> {
        k = rows.row();
        if ((decoded++ & 0xffff) == 0 && stopped()) return fail("stopped");
        return rows.next(row);
    };

    // Where each change's ops start: the smallest counter among the ids of its ops and deletes,
    // which are all ops of the store or successors of them.
    std::vector<std::uint64_t> start(n, 0), top(n, 0), ids(n, 0);
    std::vector<bool> has_ops(n, false);
    const auto note = [&](const ActorCounter& id) -> Result<void> {
        auto r = finder.find(id);
        if (!r) return fail("op " + op_name(id_of(id)) + " belongs to no change");
        start[*r] = has_ops[*r] ? std::min(start[*r], id.counter) : id.counter;
        top[*r] = std::max(top[*r], id.counter);
        has_ops[*r] = true;
        ++ids[*r];
        return {};
    };
    // This pass needs only ids and successors: when the rows can be counted up front, only
    // those columns are read, and the rest of every row is read and checked by the next pass,
    // which reads every row whole (the pass that notes what each batch needs, or with one
    // batch, that batch's).
    const bool ids_only = rows.rows_known();
    while (rows.more()) {
        if ((decoded++ & 0xffff) == 0 && stopped()) return fail("stopped");
        if (auto ok = ids_only ? rows.next_ids(row) : rows.next(row); !ok) return ok;
        if (auto noted = note(row.id); !noted) return noted;
        for (const ActorCounter& s : row.group) {
            if (auto noted = note(s); !noted) return noted;
        }
    }
    if (!ids_only) {
        if (auto ok = rows.finish(); !ok) return ok;
    }
    const std::size_t row_count = rows.row();
    std::vector<std::uint64_t> size(n, 0);
    for (std::size_t r = 0; r < n; ++r) {
        if (!has_ops[r]) {
            start[r] = doc.changes[r].max_op + 1;
            continue;
        }
        size[r] = doc.changes[r].max_op - start[r] + 1;
        // Each op of a change is a stored op or a successor of one: fewer ids cannot fill it.
        if (size[r] > ids[r]) {
            return fail(change_error(r, top[r] < doc.changes[r].max_op
                                            ? "its last op is not its max op"
                                            : "its ops do not have consecutive counters"));
        }
    }

    // Batches of changes, each as many as fit in batch_ops slots and at least one.
    std::vector<std::size_t> batch_first{0};  // the first change of each batch, then n
    std::vector<std::uint32_t> batch_of(n, 0);
    for (std::size_t r = 0, filled = 0; r < n; ++r) {
        if (r > batch_first.back() && filled + size[r] > options.batch_ops) {
            batch_first.push_back(r);
            filled = 0;
        }
        filled += static_cast<std::size_t>(size[r]);
        batch_of[r] = static_cast<std::uint32_t>(batch_first.size() - 1);
    }
    batch_first.push_back(n);
    const std::size_t batches = batch_first.size() - 1;

    // The rows each batch reads: runs of rows close together, each starting from a kept position
    // of the reader at the start of a block of rows. One batch reads every row. With more, the
    // ops of a batch's changes lie anywhere in the columns, so one more pass notes which rows
    // each batch needs (the rows of its ops and the rows that name its ops as successors). Each
    // batch then reads only its runs: at most two blocks of rows for each row it needs, however
    // many batches there are.
    constexpr std::size_t kBlock = 256;
    struct Run {
        std::uint32_t from;  // index into `kept`
        std::size_t last;    // the last row it reads
    };
    std::vector<std::vector<Run>> runs(batches);
    std::vector<OpRowReader::Position> kept;
    if (batches == 1 && row_count > 0) {
        kept.push_back(first_row);
        runs[0].push_back(Run{0, row_count - 1});
    } else if (batches > 1) {
        OpRowReader::Position block;
        bool block_kept = false;
        std::size_t k = 0;
        // Row k is needed by the batch of the change of `id`.
        const auto need = [&](const ActorCounter& id) {
            auto r = finder.find(id);  // found by the first pass
            if (!r) return;
            std::vector<Run>& list = runs[batch_of[*r]];
            if (!list.empty() && k / kBlock <= list.back().last / kBlock + 1) {
                list.back().last = k;
                return;
            }
            if (!block_kept) {
                kept.push_back(block);
                block_kept = true;
            }
            list.push_back(Run{static_cast<std::uint32_t>(kept.size() - 1), k});
        };
        rows.seek(first_row);
        while (rows.more()) {
            if (rows.row() % kBlock == 0) {
                block = rows.position();
                block_kept = false;
            }
            if (auto ok = read_row(k); !ok) return ok;
            need(row.id);
            for (const ActorCounter& s : row.group) need(s);
        }
        if (ids_only) {
            if (auto ok = rows.finish(); !ok) return ok;
        }
    }

    std::vector<ChangeHash> hashes(n);
    std::vector<bool> is_dep(n, false);
    SlotRoom slots;
    std::vector<std::pair<std::size_t, ActorCounter>> preds;      // (slot, pred)
    std::vector<std::pair<std::size_t, std::string_view>> marks;  // (slot, mark name)
    for (std::size_t b = 0; b < batches; ++b) {
        const std::size_t first = batch_first[b], last = batch_first[b + 1];
        std::vector<std::size_t> offset{0};
        for (std::size_t r = first; r < last; ++r)
            offset.push_back(offset.back() + static_cast<std::size_t>(size[r]));
        if (stopped()) return fail("stopped");
        slots.assign(offset.back());
        preds.clear();
        marks.clear();
        const auto slot_of = [&](const ActorCounter& id) -> std::optional<std::size_t> {
            auto r = finder.find(id);
            if (!r || *r < first || *r >= last) return std::nullopt;
            return offset[*r - first] + static_cast<std::size_t>(id.counter - start[*r]);
        };
        for (const Run& run : runs[b]) {
            rows.seek(kept[run.from]);
            while (rows.row() <= run.last) {
                std::size_t k = 0;
                if (auto ok = read_row(k); !ok) return ok;
                if (auto at = slot_of(row.id)) {
                    Slot& slot = slots[*at];
                    if (slot.state == Slot::State::Stored)
                        return fail("op " + std::to_string(k) + ": op id stored twice");
                    slot.state = Slot::State::Stored;
                    slot.set_obj(row.obj);
                    slot.set_key(row.key, row.key_string, row.key_elem);
                    slot.insert = row.insert;
                    slot.action = row.action;
                    slot.set_value(row.value);
                    slot.expand = row.expand;
                    if (row.mark_name) {
                        slot.mark = true;
                        marks.emplace_back(*at, *row.mark_name);
                    }
                }
                for (const ActorCounter& s : row.group) {
                    auto at = slot_of(s);
                    if (!at) continue;
                    preds.emplace_back(*at, row.id);
                    Slot& slot = slots[*at];
                    if (slot.state != Slot::State::Empty) continue;
                    // Not stored (yet): a delete, of the same object and key or element.
                    slot.state = Slot::State::Deleted;
                    slot.set_obj(row.obj);
                    if (row.insert) {
                        slot.set_key(OpRow::Key::Element, {}, row.id);
                    } else {
                        slot.set_key(row.key, row.key_string, row.key_elem);
                    }
                    slot.action = Action::Del;
                }
            }
        }
        if (batches == 1 && ids_only) {
            // The one batch read every row whole.
            if (auto ok = rows.finish(); !ok) return ok;
        }
        std::vector<Run>().swap(runs[b]);
        const auto by_slot = [](const auto& x, const auto& y) { return x.first < y.first; };
        std::sort(preds.begin(), preds.end(), by_slot);
        // Rows come in column order, slots in change order: looked up by slot below.
        std::sort(marks.begin(), marks.end(), by_slot);

        std::size_t p = 0;
        for (std::size_t r = first; r < last; ++r) {
            const DocumentChange& dc = doc.changes[r];
            Change c;
            c.actor = dc.actor;
            c.seq = dc.seq;
            c.start_op = start[r];
            c.time = dc.time;
            c.message = dc.message;
            c.extra = dc.extra;
            for (auto d : dc.deps) {
                if (d >= r) return fail(change_error(r, "depends on a change stored after it"));
                c.deps.push_back(hashes[static_cast<std::size_t>(d)]);
                is_dep[static_cast<std::size_t>(d)] = true;
            }
            std::sort(c.deps.begin(), c.deps.end());
            c.ops.reserve(static_cast<std::size_t>(size[r]));
            for (std::size_t k = offset[r - first]; k < offset[r - first + 1]; ++k) {
                const Slot& slot = slots[k];
                if (slot.state == Slot::State::Empty) {
                    const bool rest_empty = std::all_of(
                        slots.begin() + static_cast<std::ptrdiff_t>(k),
                        slots.begin() + static_cast<std::ptrdiff_t>(offset[r - first + 1]),
                        [](const Slot& s) { return s.state == Slot::State::Empty; });
                    return fail(change_error(r, rest_empty
                                                    ? "its last op is not its max op"
                                                    : "its ops do not have consecutive counters"));
                }
                ChangeOp& op = c.ops.emplace_back();
                if (slot.obj_actor != Slot::kRoot) op.obj = ObjId{id_of(ActorCounter{slot.obj_actor, slot.obj_counter})};
                switch (slot.key) {
                    case OpRow::Key::Map:
                        op.key = std::string(slot.key_string, slot.key_length_or_actor);
                        break;
                    case OpRow::Key::Head:
                        op.key = ElemKey{};
                        break;
                    case OpRow::Key::Element:
                        op.key = ElemKey{id_of(ActorCounter{slot.key_length_or_actor, slot.key_counter})};
                        break;
                }
                op.insert = slot.insert;
                op.action = slot.action;
                if (slot.state == Slot::State::Stored) op.value = to_scalar(slot.value());
                op.expand = slot.expand;
                if (slot.mark) {
                    auto it = std::lower_bound(marks.begin(), marks.end(), k,
                                               [](const auto& m, std::size_t at) { return m.first < at; });
                    op.mark_name = std::string(it->second);
                }
                for (; p < preds.size() && preds[p].first == k; ++p)
                    op.pred.push_back(id_of(preds[p].second));
                std::sort(op.pred.begin(), op.pred.end());
            }
            hashes[r] = change_hash(c);
            if (auto ok = emit(r, std::move(c), hashes[r]); !ok) return ok;
        }
    }

    std::vector<ChangeHash> heads;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_dep[i]) heads.push_back(hashes[i]);
    }
    std::sort(heads.begin(), heads.end());
    std::vector<ChangeHash> stored_heads = doc.heads;
    std::sort(stored_heads.begin(), stored_heads.end());
    if (heads != stored_heads) return fail("mismatching heads");
    if (doc.heads_index) {
        for (std::size_t k = 0; k < doc.heads.size(); ++k) {
            if (hashes[static_cast<std::size_t>((*doc.heads_index)[k])] != doc.heads[k]) {
                return fail("heads index does not match the heads");
            }
        }
    }
    return {};
}

Result<History> rebuild_document(std::span<const std::uint8_t> input, const DecodeLimits& limits) {
    auto chunk = read_chunk(input, limits.max_inflated);
    if (!chunk) return fail(chunk.error());
    if (chunk->type != static_cast<std::uint8_t>(ChunkType::Document)) {
        return fail("chunk type " + std::to_string(chunk->type) + " is not a document");
    }
    auto sections = decode_document_sections(chunk->contents(), limits);
    if (!sections) return fail(sections.error());
    History out;
    auto ok = rebuild_changes(
        *sections, [&](std::size_t, Change&& change, const ChangeHash& hash) -> Result<void> {
            out.changes.push_back(std::move(change));
            out.hashes.push_back(hash);
            return {};
        });
    if (!ok) return fail(ok.error());
    return out;
}

}  // namespace automerge_doc
