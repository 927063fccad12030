// Saving and loading whole documents: the chunk sequence of a file, deduplicated and applied in
// causal order.
#include <algorithm>
#include <string>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/document.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

namespace {

auto fail(std::string message) { return welm::unexpected(Error{std::move(message)}); }

// Whether `rest`, which read_chunk refused, is a last chunk that was cut short or whose bytes
// were damaged: a header that is cut off, contents that run past the end, or a chunk that
// reaches exactly to the end but fails its checksum.
bool damaged_tail(std::span<const std::uint8_t> rest) {
    const auto& magic = codec::kMagic;
    const std::size_t n = std::min(rest.size(), magic.size());
    if (!std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n), magic.begin())) return false;
    if (rest.size() <= 9) return true;  // magic, checksum and type cut off
    codec::Reader r(rest.subspan(9));
    auto length = r.uleb();
    if (!length) return r.remaining() < 10;  // the length itself cut off
    return *length >= r.remaining();          // cut short, or reaching exactly to the end
}

// Enough rows for any real document in `bytes`, while a few bytes of run-length encoded
// columns still cannot claim unbounded memory.
DecodeLimits limits_for(std::span<const std::uint8_t> bytes, const LoadOptions& options) {
    DecodeLimits limits;
    limits.max_rows = options.max_rows ? options.max_rows : std::max(limits.max_rows, bytes.size() * 64);
    return limits;
}

}  // namespace

Result<Document> Document::load(std::span<const std::uint8_t> bytes, Options options, LoadOptions load_options) {
    Document doc = create(std::move(options));
    Impl& impl = *doc.impl_;
    const DecodeLimits limits = limits_for(bytes, load_options);
    std::vector<Impl::Queued> batch;
    std::size_t pos = 0;
    for (std::size_t index = 0; pos < bytes.size(); ++index) {
        const auto rest = bytes.subspan(pos);
        const std::string where = "chunk " + std::to_string(index) + " at byte " + std::to_string(pos) + ": ";
        auto chunk = codec::read_chunk(rest, limits.max_inflated);
        if (!chunk) {
            if (load_options.drop_damaged_tail && damaged_tail(rest)) {
                if (load_options.on_dropped_tail) {
                    load_options.on_dropped_tail("dropped the damaged last " + where + chunk.error().message);
                }
                break;
            }
            return fail(where + chunk.error().message);
        }
        switch (chunk->type) {
            case static_cast<std::uint8_t>(codec::ChunkType::Document): {
                if (impl.log.empty() && batch.empty()) {
                    // The usual file: a document chunk first, loaded straight into the store.
                    auto sections = decode_document_sections(chunk->contents(), limits);
                    if (!sections) return fail(where + sections.error().message);
                    if (auto ok = impl.load_document(*sections); !ok) return fail(where + ok.error().message);
                    break;
                }
                auto decoded = decode_document_contents(chunk->contents(), limits);
                if (!decoded) return fail(where + decoded.error().message);
                auto history = rebuild_changes(*decoded);
                if (!history) return fail(where + history.error().message);
                for (std::size_t i = 0; i < history->changes.size(); ++i) {
                    batch.push_back({history->hashes[i], std::move(history->changes[i])});
                }
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Change):
            case static_cast<std::uint8_t>(codec::ChunkType::CompressedChange): {
                auto change = decode_change_contents(chunk->contents(), limits);
                if (!change) return fail(where + change.error().message);
                batch.push_back({chunk->hash, std::move(*change)});
                break;
            }
            case static_cast<std::uint8_t>(codec::ChunkType::Bundle):
                return fail(where + "bundle chunks are not supported");
            default:
                return fail(where + "unknown chunk type " + std::to_string(chunk->type));
        }
        pos += chunk->size;
    }
    if (auto ok = impl.receive(std::move(batch)); !ok) return welm::unexpected(std::move(ok).error());
    if (!impl.queue.empty()) {
        return fail(std::to_string(impl.queue.size()) +
                    " change(s) depend on changes that are missing, such as " +
                    detail::hex(impl.queue.front().hash));
    }
    impl.saved = impl.log.size();
    return doc;
}

Bytes Document::save() {
    impl_->commit(std::nullopt);
    impl_->saved = impl_->log.size();
    return impl_->encode_document();
}

Bytes Document::save_incremental() {
    Impl& impl = *impl_;
    impl.commit(std::nullopt);
    Bytes out;
    auto ok = impl.rebuild(impl.saved, [&](std::size_t, Change&& change) -> Result<void> {
        const Bytes chunk = encode_change(change);
        out.insert(out.end(), chunk.begin(), chunk.end());
        return {};
    });
    (void)ok;  // a document's own store always fits its log
    impl.saved = impl.log.size();
    return out;
}

}  // namespace automerge_doc
