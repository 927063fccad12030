// Fuzzes change-chunk decoding, and document-chunk reading. The first byte picks how the rest
// is fed:
//   0: as the contents of a type-1 chunk with a valid checksum (the decoder proper),
//   1: as raw input to decode_change (container, checksum, trailing bytes),
//   2: DEFLATEd into a type-2 chunk with a valid checksum,
//   3: as the contents of a document chunk, whose changes are then rebuilt.
// Whatever decodes as a change must encode back to exactly the input contents: decoding only
// accepts the canonical form.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"

using namespace automerge_doc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const DecodeLimits limits{.max_rows = 1 << 16, .max_inflated = 1 << 22};
    switch (data[0] % 4) {
        case 0: {
            const Bytes chunk = codec::write_chunk(1, rest);
            auto change = decode_change(chunk, limits);
            if (change && encode_change(*change) != chunk) __builtin_trap();
            if (change && change_hash(*change) != codec::chunk_hash(1, rest)) __builtin_trap();
            break;
        }
        case 1: {
            auto change = decode_change(rest, limits);
            if (change && rest[8] == 1 && encode_change(*change) != Bytes(rest.begin(), rest.end()))
                __builtin_trap();
            break;
        }
        case 3: {
            (void)decode_document_contents(rest, limits);
            // The rebuild in one batch and in small ones, so that changes spread over several
            // passes: both succeed or fail together, and give the same hashes.
            if (auto sections = decode_document_sections(rest, limits)) {
                const auto rebuild = [&](std::size_t batch_ops, std::vector<ChangeHash>& hashes) {
                    RebuildOptions options;
                    options.batch_ops = batch_ops;
                    return rebuild_changes(
                        *sections,
                        [&](std::size_t, Change&&, const ChangeHash& hash) -> Result<void> {
                            hashes.push_back(hash);
                            return {};
                        },
                        options);
                };
                std::vector<ChangeHash> whole, small;
                const bool whole_ok = rebuild(SIZE_MAX, whole).has_value();
                const bool small_ok = rebuild(4, small).has_value();
                if (whole_ok != small_ok || (whole_ok && whole != small)) __builtin_trap();
            }
            break;
        }
        default: {
            const auto hash = codec::chunk_hash(1, rest);
            const Bytes deflated = codec::deflate_raw(rest);
            Bytes chunk(codec::kMagic.begin(), codec::kMagic.end());
            chunk.insert(chunk.end(), hash.begin(), hash.begin() + 4);
            chunk.push_back(2);
            codec::write_uleb(chunk, deflated.size());
            chunk.insert(chunk.end(), deflated.begin(), deflated.end());
            auto change = decode_change(chunk, limits);
            if (change && encode_change(*change) != codec::write_chunk(1, rest)) __builtin_trap();
            break;
        }
    }
    return 0;
}
