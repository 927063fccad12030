// Saving and loading whole documents: the chunk sequence of a file, deduplicated and applied in
// causal order.
//
// A whole load is bounded by the size of its input: one budget of rows (ops, preds, successors,
// changes, deps) and one of inflated bytes for all its chunks together, so that repeating a small
// chunk that stands for many ops cannot multiply what it costs. A chunk seen before is skipped
// before it is decoded, and each change is applied as soon as its deps are there: only changes
// that wait for deps are kept until the end.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/document.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

namespace {

// Whether `rest`, where no chunk could be read, is a damaged end of the input (a last chunk cut
// short or with damaged bytes, or bytes that are no chunk at all: junk, or the zeros a crash can
// leave) rather than damage in front of more chunks. It is an end unless a sound chunk starts
// somewhere after its first byte; only the first few places that look like a chunk are tried.
bool damaged_tail(std::span<const std::uint8_t> rest) {
    constexpr int kTries = 16;
    int tries = 0;
    const auto& magic = codec::kMagic;
    for (auto it = rest.begin() + 1; it != rest.end(); ++it) {
        it = std::search(it, rest.end(), magic.begin(), magic.end());
        if (it == rest.end()) return true;
        if (++tries > kTries) return false;
        auto frame = codec::frame_chunk(rest.subspan(static_cast<std::size_t>(it - rest.begin())));
        if (!frame) continue;
        // A compressed change chunk's checksum needs inflating: its frame is taken as sound.
        if (frame->type == static_cast<std::uint8_t>(codec::ChunkType::CompressedChange))
            return false;
        if (codec::open_chunk(*frame)) return false;
    }
    return true;
}

// What the whole load may decode.
struct Budget {
    std::size_t rows = 0;
    std::size_t inflated = 0;
};

Budget budget_for(std::span<const std::uint8_t> bytes, const LoadOptions& options) {
    Budget b;
    b.rows = options.max_rows
                 ? options.max_rows
                 : std::max(LoadOptions::kMinRows, bytes.size() * LoadOptions::kRowsPerByte);
    b.inflated = options.max_inflated ? options.max_inflated
                                      : std::max(LoadOptions::kMinInflated,
                                                 bytes.size() * LoadOptions::kInflatedPerByte);
    return b;
}

std::size_t rows_of(const Change& change) {
    std::size_t n = change.ops.size();
    for (const ChangeOp& op : change.ops) n += op.pred.size();
    return n;
}

}  // namespace

Result<Document> Document::load(std::span<const std::uint8_t> bytes, Options options,
                                LoadOptions load_options) {
    Document doc = create(std::move(options));
    Impl& impl = *doc.impl_;
    Budget budget = budget_for(bytes, load_options);
    // Chunks read so far, by their hash (a compressed chunk also by the hash of its stored form,
    // so that a repeated one is not inflated again).
    std::unordered_set<ChangeHash, detail::ChangeHashHash> seen;
    std::size_t pos = 0;
    for (std::size_t index = 0; pos < bytes.size(); ++index) {
        const auto rest = bytes.subspan(pos);
        const auto where = [&] {
            return "chunk " + std::to_string(index) + " at byte " + std::to_string(pos) + ": ";
        };
        const auto damaged = [&](const Error& e) -> std::optional<Result<Document>> {
            // Only after a sound chunk: input that starts with no chunk at all is no document.
            if (load_options.drop_damaged_tail && pos > 0 && damaged_tail(rest)) {
                if (load_options.on_dropped_tail) {
                    load_options.on_dropped_tail("dropped the damaged end from " + where() +
                                                 e.message, pos);
                }
                return std::nullopt;
            }
            return fail(where() + e.message);
        };
        auto frame = codec::frame_chunk(rest);
        if (!frame) {
            if (auto refused = damaged(frame.error())) return std::move(*refused);
            break;
        }
        if (frame->type == static_cast<std::uint8_t>(codec::ChunkType::CompressedChange) &&
            !seen.insert(codec::chunk_hash(frame->type, frame->stored)).second) {
            pos += frame->size;
            continue;
        }
        auto chunk = codec::open_chunk(*frame, budget.inflated);
        if (!chunk) {
            if (auto refused = damaged(chunk.error())) return std::move(*refused);
            break;
        }
        pos += chunk->size;
        if (!seen.insert(chunk->hash).second || impl.change_index.contains(chunk->hash)) continue;
        budget.inflated -= chunk->inflated.size();
        const DecodeLimits limits{budget.rows, budget.inflated};
        switch (chunk->type) {
            case static_cast<std::uint8_t>(codec::ChunkType::Document): {
                if (impl.log.empty() && impl.waiting.empty()) {
                    // The usual file: a document chunk first, loaded straight into the store.
                    auto sections = decode_document_sections(chunk->contents(), limits);
                    if (!sections) return fail(where() + sections.error().message);
                    budget.inflated = sections->inflated_left;
                    budget.rows = sections->rows_left;
                    bool defer = load_options.defer_history_check && !load_options.check_change;
                    impl.load_check = load_options.check_change;
                    auto ok = impl.load_document(*sections, budget.rows, defer);
                    impl.load_check = nullptr;
                    if (!ok) {
                        return fail(where() + ok.error().message);
                    }
                    if (!defer) break;
                    impl.history_job = std::make_unique<detail::HistoryJob>(std::move(*sections), chunk->contents());
                    break;
                }
                // A later document chunk: its changes rebuilt a batch at a time and applied.
                auto sections = decode_document_sections(chunk->contents(), limits);
                if (!sections) return fail(where() + sections.error().message);
                budget.inflated = sections->inflated_left;
                budget.rows = sections->rows_left -
                              std::min<std::size_t>(
                                  sections->rows_left,
                                  codec::claimed_rows(sections->op_columns, codec::kDocumentOps));
                auto ok = rebuild_changes(
                    *sections, [&](std::size_t, Change&& change, const ChangeHash& hash) {
                        return impl.receive({hash, std::move(change)});
                    });
                if (!ok) return fail(where() + ok.error().message);
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Change):
            case static_cast<std::uint8_t>(codec::ChunkType::CompressedChange): {
                auto change = decode_change_contents(chunk->contents(), limits);
                if (!change) return fail(where() + change.error().message);
                budget.rows -= std::min(budget.rows, rows_of(*change));
                if (auto ok = impl.receive({chunk->hash, std::move(*change)}); !ok)
                    return fail(ok.error());
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Bundle):
                return fail(where() + "bundle chunks are not supported");
            default:
                return fail(where() + "unknown chunk type " + std::to_string(chunk->type));
        }
    }
    if (auto first = impl.first_waiting()) {
        return fail(std::to_string(impl.waiting.size()) +
                    " change(s) depend on changes that are missing, such as " +
                    detail::hex(*first));
    }
    impl.mark_saved();
    return doc;
}

Bytes Document::save(unsigned threads) {
    impl_->commit(std::nullopt);
    impl_->mark_saved();
    return impl_->encode_document(threads);
}

Bytes Document::save_incremental() {
    Impl& impl = *impl_;
    impl.commit(std::nullopt);
    Bytes out;
    // Changes made or received since the last save are mostly kept encoded (document_sync.cpp):
    // those cost what they hold. Any that is not is rebuilt from the op store, with the rest.
    std::size_t kept = impl.saved;
    for (; kept < impl.log.size(); ++kept) {
        auto it = impl.kept_chunks.find(static_cast<std::uint32_t>(kept));
        if (it == impl.kept_chunks.end()) break;
        const Bytes& contents = it->second;
        const ChangeHash& hash = impl.log[kept].hash;
        out.insert(out.end(), codec::kMagic.begin(), codec::kMagic.end());
        out.insert(out.end(), hash.begin(), hash.begin() + 4);
        out.push_back(static_cast<std::uint8_t>(codec::ChunkType::Change));
        codec::write_uleb(out, contents.size());
        out.insert(out.end(), contents.begin(), contents.end());
    }
    if (kept < impl.log.size()) {
        auto ok = impl.rebuild(kept, [&](std::size_t, Change&& change) -> Result<void> {
            const Bytes chunk = encode_change(change);
            out.insert(out.end(), chunk.begin(), chunk.end());
            return {};
        });
        (void)ok;  // a document's own store always fits its log
    }
    impl.mark_saved();
    return out;
}

}  // namespace automerge_doc
