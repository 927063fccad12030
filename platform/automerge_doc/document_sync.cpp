// The document's history as a graph, for replication: which changes lie beyond a set of heads,
// which deps are missing, and the encoded changes themselves.
//
// Ancestry is judged by clocks: a change's clock holds, for each actor, the highest seq among
// the change and its ancestors. An actor's changes form a chain (each seq builds on the one
// before), so a change is an ancestor of some heads exactly when its seq is at most the heads'
// clock for its actor. Clocks are kept for every 16th change of each actor; the clock of any
// other change is found by walking back through deps to kept clocks.
#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/document.h"
#include "automerge_doc/limits.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

namespace detail {

// The seq of each actor (by actor index); actors past the end have none (0).
using Clock = std::vector<std::uint64_t>;

struct SyncHistory {
    static constexpr std::uint64_t kClockEvery = 16;

    std::size_t rows = 0;                              // log rows indexed so far
    std::vector<std::vector<std::uint32_t>> by_actor;  // each actor's rows, in log (= seq) order
    std::unordered_map<std::uint32_t, Clock> clocks;   // kept clocks, by row
};

}  // namespace detail

namespace {

using detail::Clock;
using detail::SyncHistory;

void merge_into(Clock& into, const Clock& from) {
    if (into.size() < from.size()) into.resize(from.size(), 0);
    for (std::size_t a = 0; a < from.size(); ++a) into[a] = std::max(into[a], from[a]);
}

// The clock of a set of rows: the highest seq of each actor among them and their ancestors.
// `skip_kept`: a row whose kept clock is being worked out (not used for itself).
Clock clock_of(const Document::Impl& impl, const SyncHistory& history,
               const std::vector<std::uint32_t>& rows,
               std::optional<std::uint32_t> skip_kept = std::nullopt) {
    Clock clock(impl.actors.size(), 0);
    std::vector<std::uint32_t> stack(rows.begin(), rows.end());
    std::unordered_set<std::uint32_t> seen(rows.begin(), rows.end());
    while (!stack.empty()) {
        const std::uint32_t row = stack.back();
        stack.pop_back();
        const detail::LoggedChange& change = impl.log[row];
        clock[change.actor] = std::max(clock[change.actor], change.seq);
        if (row != skip_kept) {
            if (auto it = history.clocks.find(row); it != history.clocks.end()) {
                merge_into(clock, it->second);
                continue;
            }
        }
        for (std::uint32_t dep : change.deps) {
            if (seen.insert(dep).second) stack.push_back(dep);
        }
    }
    return clock;
}

// The history index, brought up to date with the log (rows are only ever appended).
const SyncHistory& history_of(const Document::Impl& impl) {
    if (!impl.sync_history) impl.sync_history = std::make_shared<SyncHistory>();
    SyncHistory& history = *impl.sync_history;
    if (history.by_actor.size() < impl.actors.size()) history.by_actor.resize(impl.actors.size());
    for (; history.rows < impl.log.size(); ++history.rows) {
        const auto row = static_cast<std::uint32_t>(history.rows);
        const detail::LoggedChange& change = impl.log[row];
        history.by_actor[change.actor].push_back(row);
        // Rows come in log order, each after its deps: the kept clocks a walk from this row
        // can reach are all in place.
        if (change.seq % SyncHistory::kClockEvery == 0) {
            history.clocks.emplace(row, clock_of(impl, history, {row}, row));
        }
    }
    return history;
}

// The rows of the applied hashes among `hashes`.
std::vector<std::uint32_t> rows_of(const Document::Impl& impl, std::span<const ChangeHash> hashes) {
    std::vector<std::uint32_t> rows;
    for (const ChangeHash& h : hashes) {
        if (auto it = impl.change_index.find(h); it != impl.change_index.end()) {
            rows.push_back(static_cast<std::uint32_t>(it->second));
        }
    }
    return rows;
}

bool covered(const Document::Impl& impl, const Clock& clock, std::uint32_t row) {
    const detail::LoggedChange& change = impl.log[row];
    return change.actor < clock.size() && change.seq <= clock[change.actor];
}

// A type-1 chunk around contents whose hash is known: the checksum is the hash's first bytes.
Bytes chunk_around(const ChangeHash& hash, std::span<const std::uint8_t> contents) {
    Bytes out;
    out.reserve(contents.size() + 16);
    out.insert(out.end(), codec::kMagic.begin(), codec::kMagic.end());
    out.insert(out.end(), hash.begin(), hash.begin() + 4);
    out.push_back(static_cast<std::uint8_t>(codec::ChunkType::Change));
    codec::write_uleb(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

}  // namespace

bool Document::has_change(const ChangeHash& hash) const {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    return impl_->change_index.contains(hash);
}

std::vector<ChangeHash> Document::changes_since(std::span<const ChangeHash> heads) const {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    const Impl& impl = *impl_;
    std::vector<ChangeHash> out;
    const std::vector<std::uint32_t> head_rows = rows_of(impl, heads);
    // A loaded history that failed its check has no hashes: only what came after it counts.
    const std::size_t known = impl.history_problem ? impl.loaded_rows : 0;
    if (head_rows.empty()) {
        out.reserve(impl.log.size() - known);
        for (std::size_t r = known; r < impl.log.size(); ++r) out.push_back(impl.log[r].hash);
        return out;
    }
    const SyncHistory& history = history_of(impl);
    const Clock clock = clock_of(impl, history, head_rows);
    std::vector<std::uint32_t> rows;
    for (std::size_t actor = 0; actor < history.by_actor.size(); ++actor) {
        const auto& mine = history.by_actor[actor];
        const std::uint64_t seen = actor < clock.size() ? clock[actor] : 0;
        auto first = std::partition_point(
            mine.begin(), mine.end(), [&](std::uint32_t row) { return impl.log[row].seq <= seen; });
        rows.insert(rows.end(), first, mine.end());
    }
    std::sort(rows.begin(), rows.end());
    out.reserve(rows.size());
    for (std::uint32_t row : rows) {
        if (row >= known) out.push_back(impl.log[row].hash);
    }
    return out;
}

std::vector<ChangeHash> Document::covered_by(std::span<const ChangeHash> hashes,
                                             std::span<const ChangeHash> heads) const {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    const Impl& impl = *impl_;
    std::vector<ChangeHash> out;
    const std::vector<std::uint32_t> head_rows = rows_of(impl, heads);
    if (head_rows.empty() || hashes.empty()) return out;
    const Clock clock = clock_of(impl, history_of(impl), head_rows);
    for (const ChangeHash& h : hashes) {
        auto it = impl.change_index.find(h);
        if (it != impl.change_index.end() &&
            covered(impl, clock, static_cast<std::uint32_t>(it->second))) {
            out.push_back(h);
        }
    }
    return out;
}

std::vector<ChangeHash> Document::change_deps(const ChangeHash& hash) const {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    const Impl& impl = *impl_;
    std::vector<ChangeHash> deps;
    auto it = impl.change_index.find(hash);
    if (it == impl.change_index.end()) return deps;
    for (std::uint32_t row : impl.log[it->second].deps) deps.push_back(impl.log[row].hash);
    std::sort(deps.begin(), deps.end());
    return deps;
}

std::vector<ChangeHash> Document::missing_deps(std::span<const ChangeHash> start) const {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    const Impl& impl = *impl_;
    std::unordered_map<ChangeHash, const Change*, detail::ChangeHashHash> queued;
    for (const auto& [hash, w] : impl.waiting) queued.emplace(hash, &w.change);
    std::unordered_set<ChangeHash, detail::ChangeHashHash> seen;
    std::vector<ChangeHash> stack(start.begin(), start.end());
    std::vector<ChangeHash> missing;
    while (!stack.empty()) {
        const ChangeHash hash = stack.back();
        stack.pop_back();
        if (impl.change_index.contains(hash) || !seen.insert(hash).second) continue;
        if (auto it = queued.find(hash); it != queued.end()) {
            stack.insert(stack.end(), it->second->deps.begin(), it->second->deps.end());
        } else {
            missing.push_back(hash);
        }
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

Result<std::vector<Bytes>> Document::change_chunks(std::span<const ChangeHash> hashes) const {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    const Impl& impl = *impl_;
    std::vector<Bytes> out(hashes.size());
    // Rows that are not kept, with the places in `out` that want them.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> wanted;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        auto it = impl.change_index.find(hashes[i]);
        if (it == impl.change_index.end()) return fail("unknown change " + detail::hex(hashes[i]));
        const auto row = static_cast<std::uint32_t>(it->second);
        if (auto kept = impl.kept_chunks.find(row); kept != impl.kept_chunks.end()) {
            out[i] = chunk_around(hashes[i], kept->second);
        } else {
            wanted[row].push_back(i);
        }
    }
    if (wanted.empty()) return out;
    // The rest are rebuilt in one pass over the op store, from the first row wanted on; the
    // pass stops after the last (an empty error is that stop, not a failure).
    std::uint32_t first = UINT32_MAX, last = 0;
    for (const auto& [row, places] : wanted) {
        first = std::min(first, row);
        last = std::max(last, row);
    }
    std::size_t found = 0;
    auto ok = impl.rebuild(first, [&](std::size_t row, Change&& change) -> Result<void> {
        if (auto it = wanted.find(static_cast<std::uint32_t>(row)); it != wanted.end()) {
            Bytes contents = encode_change_contents(change);
            for (std::size_t place : it->second)
                out[place] = chunk_around(impl.log[row].hash, contents);
            impl.keep_chunk(static_cast<std::uint32_t>(row), std::move(contents));
            ++found;
        }
        if (row >= last) return welm::unexpected(Error{});
        return {};
    });
    if (!ok && !ok.error().message.empty()) return welm::unexpected(ok.error());
    if (found != wanted.size()) return fail("the op store does not hold every change asked for");
    return out;
}

Bytes Document::encode_snapshot() {
    Impl& impl = *impl_;
    impl.commit(std::nullopt);
    Bytes out = impl.encode_document(1);
    // Waiting changes in the order they came.
    std::vector<const std::pair<const ChangeHash, Document::Impl::Waiting>*> waiting;
    for (const auto& w : impl.waiting) waiting.push_back(&w);
    std::sort(waiting.begin(), waiting.end(),
              [](const auto* a, const auto* b) { return a->second.order < b->second.order; });
    for (const auto* w : waiting) {
        const Bytes chunk = w->second.contents.empty() ? encode_change(w->second.change)
                                                       : chunk_around(w->first, w->second.contents);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

namespace {

// The changes of `from` named by `hashes`, ready to be received elsewhere.
Result<std::vector<Document::Impl::Queued>> queued_from(const Document& from,
                                                        const std::vector<ChangeHash>& hashes) {
    std::vector<Document::Impl::Queued> batch;
    auto chunks = from.change_chunks(hashes);
    if (!chunks) return welm::unexpected(chunks.error());
    for (const Bytes& bytes : *chunks) {
        auto chunk = codec::read_chunk(bytes);
        if (!chunk) return welm::unexpected(chunk.error());
        auto change = decode_change_contents(chunk->contents());
        if (!change) return welm::unexpected(change.error());
        const auto contents = chunk->contents();
        batch.push_back({chunk->hash, std::move(*change), Bytes(contents.begin(), contents.end())});
    }
    return batch;
}

}  // namespace

IncomingBudget IncomingBudget::for_bytes(std::size_t bytes) {
    const auto scaled = [bytes](std::size_t per_byte, std::size_t floor, std::size_t ceiling) {
        const std::size_t n = bytes > ceiling / per_byte ? ceiling : bytes * per_byte;
        return std::clamp(n, floor, ceiling);
    };
    // Never past what a load of a store may take on this machine either.
    const LoadCeiling ceiling = load_ceiling();
    IncomingBudget b;
    b.rows = scaled(kRowsPerByte, kMinRows, std::max(kMinRows, std::min(kMaxRows, ceiling.rows)));
    b.inflated = scaled(kInflatedPerByte, kMinInflated,
                        std::max(kMinInflated, std::min(kMaxInflated, ceiling.inflated)));
    return b;
}

Result<void> Document::merge_document(std::span<const std::uint8_t> chunk,
                                      const IncomingBudget& budget,
                                      const std::function<Result<void>()>& before_merge) {
    // A loaded document whose history is still being checked knows the hashes of its heads only.
    (void)impl_->ensure_history();
    Impl& impl = *impl_;
    Options options;
    options.actor = impl.actors[impl.local];
    options.clock_seconds = impl.clock;
    LoadOptions load_options;
    // (0 would mean a budget scaled to the chunk: a spent budget is one row and one byte.)
    load_options.max_rows = std::max<std::size_t>(budget.rows, 1);
    load_options.max_inflated = std::max<std::size_t>(budget.inflated, 1);
    if (impl.received_check) {
        load_options.check_change = [&impl](const ReceivedChange& change) -> Result<void> {
            if (impl.change_index.contains(change.hash)) return {};
            return impl.received_check(change);
        };
    }
    auto loaded = Document::load(chunk, std::move(options), std::move(load_options));
    if (!loaded) return welm::unexpected(loaded.error());
    Impl& other = *loaded->impl_;
    other.signer = impl.signer;
    other.signer_id = impl.signer_id;
    other.received_check = impl.received_check;
    other.received_settle = impl.received_settle;
    if (before_merge) {
        if (auto ok = before_merge(); !ok) return ok;
    }
    std::vector<ChangeHash> mine;  // ours that it lacks, each after its deps
    for (const auto& c : impl.log) {
        if (!other.change_index.contains(c.hash)) mine.push_back(c.hash);
    }
    const std::size_t theirs = other.log.size() - (impl.log.size() - mine.size());
    if (mine.size() <= theirs) {
        // It brings more than we have beyond it (a first sync: all of it): ours go over to it,
        // and it becomes this document.
        auto batch = queued_from(*this, mine);
        if (!batch) return welm::unexpected(batch.error());
        for (const auto& [hash, w] : impl.waiting) batch->push_back({hash, w.change, w.contents});
        if (auto ok = other.receive(std::move(*batch)); !ok) return ok;
        other.saved = 0;  // received, not read from a store: not saved yet
        impl_ = std::move(loaded->impl_);
        return {};
    }
    std::vector<ChangeHash> lacking;
    for (const auto& c : other.log) {
        if (!impl.change_index.contains(c.hash)) lacking.push_back(c.hash);
    }
    auto batch = queued_from(*loaded, lacking);
    if (!batch) return welm::unexpected(batch.error());
    return impl.receive(std::move(*batch));
}

Result<void> Document::apply_chunks(std::span<const std::uint8_t> bytes) {
    // Applying what a peer sent must never throw at the caller, not even when memory runs out.
    try {
        return apply_chunks_within_budget(bytes);
    } catch (const std::bad_alloc&) {
        return fail("out of memory while applying " + std::to_string(bytes.size()) +
                    " bytes of changes");
    }
}

Result<void> Document::apply_chunks_within_budget(std::span<const std::uint8_t> bytes) {
    impl_->commit(std::nullopt);
    // Every chunk is framed, checked and decoded before anything is applied, against one budget
    // for them all: input past it is refused with the document as it was. The budget is that of
    // the distinct chunks: a chunk repeated in the input is skipped before it is opened (a
    // compressed one before it is inflated) and its bytes earn nothing.
    struct Framed {
        codec::ChunkFrame frame;
        std::size_t pos = 0;
    };
    std::vector<Framed> frames;
    std::unordered_set<ChangeHash, detail::ChangeHashHash> seen;
    std::size_t distinct = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto frame = codec::frame_chunk(bytes.subspan(pos));
        if (!frame) {
            return fail("chunk " + std::to_string(frames.size()) + " at byte " +
                        std::to_string(pos) + ": " + frame.error().message);
        }
        const bool leading_document =
            pos == 0 && frame->type == static_cast<std::uint8_t>(codec::ChunkType::Document);
        const std::size_t at = pos;
        pos += frame->size;
        // (A leading document chunk cannot repeat an earlier one: its bytes are hashed once, by
        // the load that reads it.)
        if (!leading_document &&
            !seen.insert(codec::chunk_hash(frame->type, frame->stored)).second) {
            continue;
        }
        distinct += frame->size;
        frames.push_back({*frame, at});
    }
    IncomingBudget budget = IncomingBudget::for_bytes(distinct);
    // A whole document first (as a first sync sends it) is loaded on its own, the way load()
    // reads a store, which is far quicker than applying its changes one by one, and merged: it
    // is decoded last, with what the other chunks left of the budget, and applied first.
    std::optional<std::span<const std::uint8_t>> leading;
    std::vector<Impl::Queued> batch;
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const codec::ChunkFrame& frame = frames[index].frame;
        const std::size_t pos = frames[index].pos;
        const std::string where =
            "chunk " + std::to_string(index) + " at byte " + std::to_string(pos) + ": ";
        if (pos == 0 && frame.type == static_cast<std::uint8_t>(codec::ChunkType::Document)) {
            leading = bytes.first(frame.size);
            continue;
        }
        auto chunk = codec::open_chunk(frame, budget.inflated);
        if (!chunk) return fail(where + chunk.error().message);
        // A change the document has or holds, or one that came compressed and plain.
        if (impl_->change_index.contains(chunk->hash) || impl_->waiting.contains(chunk->hash) ||
            (chunk->type == static_cast<std::uint8_t>(codec::ChunkType::CompressedChange) &&
             !seen.insert(chunk->hash).second)) {
            continue;
        }
        budget.inflated -= std::min(budget.inflated, chunk->inflated.size());
        const DecodeLimits limits{budget.rows, budget.inflated};
        switch (chunk->type) {
            case static_cast<std::uint8_t>(codec::ChunkType::Document): {
                auto sections = decode_document_sections(chunk->contents(), limits);
                if (!sections) return fail(where + sections.error().message);
                budget.inflated = sections->inflated_left;
                budget.rows = sections->rows_left -
                              std::min<std::size_t>(
                                  sections->rows_left,
                                  codec::claimed_rows(sections->op_columns, codec::kDocumentOps));
                auto ok = rebuild_changes(
                    *sections, [&](std::size_t, Change&& change, const ChangeHash& hash) {
                        batch.push_back({hash, std::move(change)});
                        return Result<void>{};
                    });
                if (!ok) return fail(where + ok.error().message);
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Change):
            case static_cast<std::uint8_t>(codec::ChunkType::CompressedChange): {
                auto change = decode_change_contents(chunk->contents(), limits);
                if (!change) return fail(where + change.error().message);
                budget.rows -= std::min(budget.rows, detail::change_rows(*change));
                const auto contents = chunk->contents();
                batch.push_back(
                    {chunk->hash, std::move(*change), Bytes(contents.begin(), contents.end())});
                break;
            }
            default:
                return fail(where + "chunk type " + std::to_string(chunk->type) +
                            " is not supported here");
        }
    }
    // Every change is checked, in the order of the chunks, before any is applied: those of a
    // leading document chunk as it loads, the others before it is merged.
    const auto check_batch = [&]() -> Result<void> {
        const ReceivedCheck& check = impl_->received_check;
        if (!check) return {};
        for (Impl::Queued& q : batch) {
            if (impl_->change_index.contains(q.hash) || impl_->waiting.contains(q.hash)) continue;
            if (q.contents.empty()) q.contents = encode_change_contents(q.change);
            if (auto ok = check(ReceivedChange{q.hash, q.change, q.contents}); !ok) return ok;
        }
        if (impl_->received_settle) return impl_->received_settle();
        return {};
    };
    if (leading) {
        if (auto ok = merge_document(*leading, budget, check_batch); !ok) {
            return fail("chunk 0 at byte 0: " + ok.error().message);
        }
    } else if (auto ok = check_batch(); !ok) {
        return ok;
    }
    if (batch.empty()) return {};
    return impl_->receive(std::move(batch));
}

}  // namespace automerge_doc
