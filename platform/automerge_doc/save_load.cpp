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
#include "automerge_doc/limits.h"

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

Budget budget_for(const LoadOptions& options) {
    const LoadCeiling ceiling = load_ceiling();
    Budget b;
    b.rows = options.max_rows ? options.max_rows : ceiling.rows;
    b.inflated = options.max_inflated ? options.max_inflated : ceiling.inflated;
    return b;
}

// Where, after `from`, the next sound chunk of `bytes` starts (its frame whole and its checksum
// right); none when no sound chunk follows. What is looked at is charged to `scan_left` (so that
// input full of magic bytes costs a bounded multiple of its size); none once it runs out.
std::optional<std::size_t> next_sound_chunk(std::span<const std::uint8_t> bytes, std::size_t from,
                                             std::size_t& scan_left, std::size_t max_inflated) {
    const auto& magic = codec::kMagic;
    for (auto it = bytes.begin() + static_cast<std::ptrdiff_t>(from) + 1; it < bytes.end(); ++it) {
        it = std::search(it, bytes.end(), magic.begin(), magic.end());
        if (it == bytes.end()) return std::nullopt;
        const auto at = static_cast<std::size_t>(it - bytes.begin());
        auto frame = codec::frame_chunk(bytes.subspan(at));
        if (!frame) continue;
        if (frame->size > scan_left) return std::nullopt;
        scan_left -= frame->size;
        if (auto chunk = codec::open_chunk(*frame, std::min(max_inflated, scan_left))) {
            scan_left -= std::min(scan_left, chunk->inflated.size());
            return at;
        }
    }
    return std::nullopt;
}

}  // namespace

// What one pass of a load left out, told to the caller once the pass that loads is known.
struct Document::LoadNotes {
    std::vector<LeftOut> left_out;
    std::optional<std::pair<std::string, std::size_t>> dropped_tail;
    // A sound chunk that failed to load, which ended the pass.
    std::optional<LeftOut> unloadable;
};

// One pass over the chunks. With load_what_is_readable, the sound chunks at the offsets in
// `skip` are left out, and a sound chunk that fails to load ends the pass with its offset in
// the notes (the document may hold part of it by then: the caller tries again without it).
Result<Document> Document::load_pass(std::span<const std::uint8_t> bytes, const Options& options,
                                     const LoadOptions& load_options,
                                     const std::vector<LeftOut>& skip, LoadNotes& notes) {
    const bool readable = load_options.load_what_is_readable;
    Document doc = create(options);
    Impl& impl = *doc.impl_;
    Budget budget = budget_for(load_options);
    std::size_t scan_left = 4 * bytes.size() + (std::size_t{1} << 20);
    // Chunks read so far, by their hash (a compressed chunk also by the hash of its stored form,
    // so that a repeated one is not inflated again).
    std::unordered_set<ChangeHash, detail::ChangeHashHash> seen;
    std::size_t pos = 0;
    for (std::size_t index = 0; pos < bytes.size(); ++index) {
        const auto rest = bytes.subspan(pos);
        const auto where = [&] {
            return "chunk " + std::to_string(index) + " at byte " + std::to_string(pos) + ": ";
        };
        // No sound chunk here: what follows is passed over, or dropped as the damaged end, or
        // the input is refused. Nothing when the load goes on (at `pos`).
        const auto damaged = [&](const Error& e) -> std::optional<Result<Document>> {
            if (readable) {
                if (auto next = next_sound_chunk(bytes, pos, scan_left, budget.inflated)) {
                    notes.left_out.push_back({where() + e.message, pos, *next});
                    pos = *next;
                    return std::nullopt;
                }
            }
            // Only after a sound chunk: input that starts with no chunk at all is no document.
            if ((readable || load_options.drop_damaged_tail) && pos > 0 &&
                (readable || damaged_tail(rest))) {
                notes.dropped_tail.emplace("dropped the damaged end from " + where() + e.message, pos);
                pos = bytes.size();
                return std::nullopt;
            }
            return fail(where() + e.message);
        };
        auto frame = codec::frame_chunk(rest);
        if (!frame) {
            if (auto refused = damaged(frame.error())) return std::move(*refused);
            continue;
        }
        // A sound chunk that cannot be loaded.
        const auto unloaded = [&](const Error& e) -> Result<Document> {
            if (readable) notes.unloadable = LeftOut{where() + e.message, pos, pos + frame->size};
            return fail(where() + e.message);
        };
        if (readable && std::any_of(skip.begin(), skip.end(),
                                    [&](const LeftOut& l) { return l.from == pos; })) {
            pos += frame->size;
            continue;
        }
        if (frame->type == static_cast<std::uint8_t>(codec::ChunkType::CompressedChange) &&
            !seen.insert(codec::chunk_hash(frame->type, frame->stored)).second) {
            pos += frame->size;
            continue;
        }
        auto chunk = codec::open_chunk(*frame, budget.inflated);
        if (!chunk) {
            if (auto refused = damaged(chunk.error())) return std::move(*refused);
            continue;
        }
        if (!seen.insert(chunk->hash).second || impl.change_index.contains(chunk->hash)) {
            pos += chunk->size;
            continue;
        }
        budget.inflated -= chunk->inflated.size();
        const DecodeLimits limits{budget.rows, budget.inflated};
        switch (chunk->type) {
            case static_cast<std::uint8_t>(codec::ChunkType::Document): {
                if (impl.log.empty() && impl.waiting.empty()) {
                    // The usual file: a document chunk first, loaded straight into the store.
                    auto sections = decode_document_sections(chunk->contents(), limits);
                    if (!sections) return unloaded(sections.error());
                    budget.inflated = sections->inflated_left;
                    budget.rows = sections->rows_left;
                    bool defer = load_options.defer_history_check && !load_options.check_change;
                    impl.load_check = load_options.check_change;
                    auto ok = impl.load_document(*sections, budget.rows, defer);
                    impl.load_check = nullptr;
                    if (!ok) {
                        return unloaded(ok.error());
                    }
                    if (!defer) break;
                    impl.history_job = std::make_unique<detail::HistoryJob>(std::move(*sections), chunk->contents());
                    break;
                }
                // A later document chunk: its changes rebuilt a batch at a time and applied.
                auto sections = decode_document_sections(chunk->contents(), limits);
                if (!sections) return unloaded(sections.error());
                budget.inflated = sections->inflated_left;
                budget.rows = sections->rows_left -
                              std::min<std::size_t>(
                                  sections->rows_left,
                                  codec::claimed_rows(sections->op_columns, codec::kDocumentOps));
                auto ok = rebuild_changes(
                    *sections, [&](std::size_t, Change&& change, const ChangeHash& hash) {
                        return impl.receive({hash, std::move(change)});
                    });
                if (!ok) return unloaded(ok.error());
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Change):
            case static_cast<std::uint8_t>(codec::ChunkType::CompressedChange): {
                auto change = decode_change_contents(chunk->contents(), limits);
                if (!change) return unloaded(change.error());
                budget.rows -= std::min(budget.rows, detail::change_rows(*change));
                if (auto ok = impl.receive({chunk->hash, std::move(*change)}); !ok) {
                    if (readable) notes.unloadable = LeftOut{where() + ok.error().message, pos, pos + frame->size};
                    return fail(ok.error());
                }
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Bundle):
                return unloaded(Error{"bundle chunks are not supported"});
            default:
                return unloaded(Error{"unknown chunk type " + std::to_string(chunk->type)});
        }
        pos += chunk->size;
    }
    if (readable && !impl.waiting.empty()) {
        const std::size_t missing = impl.waiting.size();
        notes.left_out.push_back({std::to_string(missing) +
                                      " change(s) whose deps were left out, such as " +
                                      detail::hex(*impl.first_waiting()),
                                  bytes.size(), bytes.size()});
        while (auto first = impl.first_waiting()) impl.drop_waiting(*first);
    }
    if (auto first = impl.first_waiting()) {
        return fail(std::to_string(impl.waiting.size()) +
                    " change(s) depend on changes that are missing, such as " +
                    detail::hex(*first));
    }
    impl.mark_saved();
    return doc;
}

Result<Document> Document::load(std::span<const std::uint8_t> bytes, Options options,
                                LoadOptions load_options) {
    // Each pass that meets a sound chunk it cannot load starts again without it; a few such
    // chunks are left out, more refuse the input.
    constexpr std::size_t kPasses = 8;
    std::vector<LeftOut> skip;
    for (;;) {
        LoadNotes notes;
        auto doc = load_pass(bytes, options, load_options, skip, notes);
        if (!doc && notes.unloadable && skip.size() + 1 < kPasses) {
            skip.push_back(std::move(*notes.unloadable));
            continue;
        }
        if (!doc) return doc;
        std::vector<LeftOut> left_out = std::move(notes.left_out);
        left_out.insert(left_out.end(), skip.begin(), skip.end());
        if (!left_out.empty() && doc->impl_->log.empty()) {
            return fail("nothing could be read: " + left_out.front().why);
        }
        if (load_options.on_left_out) {
            std::stable_sort(left_out.begin(), left_out.end(),
                             [](const LeftOut& a, const LeftOut& b) { return a.from < b.from; });
            for (const LeftOut& l : left_out) load_options.on_left_out(l.why, l.from, l.to);
        }
        if (notes.dropped_tail && load_options.on_dropped_tail) {
            load_options.on_dropped_tail(notes.dropped_tail->first, notes.dropped_tail->second);
        }
        return doc;
    }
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
