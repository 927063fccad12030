// Fuzzes Document::load. The first byte picks how the rest is fed:
//   0: as it is (the chunk container, checksums, damaged tails),
//   1: as a sequence of chunks whose checksums are made right first, so that the contents are
//      what gets exercised,
//   2: as the contents of a document chunk,
//   3: as the contents of a change chunk.
// Whatever loads must save, and load again to the same document: the same heads and the same
// view of every value, conflicts included. Bit 4 of the first byte drops a damaged end, bit 8
// loads what is readable around damage anywhere. The load has a budget in proportion to its
// input, and inputs go up to 16 KB, so that repeated chunks and chunks that stand for many ops
// are tried.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/document.h"
#include "automerge_doc/tools/typed_view.h"

using namespace automerge_doc;

namespace {

// The chunks of `input` with their checksums recomputed, as far as their headers parse.
Bytes with_checksums(std::span<const std::uint8_t> input) {
    Bytes out(input.begin(), input.end());
    std::size_t pos = 0;
    while (out.size() - pos >= 10) {
        codec::Reader r(std::span<const std::uint8_t>(out).subspan(pos + 9));
        auto length = r.uleb();
        if (!length || *length > r.remaining()) break;
        const std::size_t start = pos + 9 + r.position();
        const std::uint8_t type = out[pos + 8];
        const auto contents =
            std::span<const std::uint8_t>(out).subspan(start, static_cast<std::size_t>(*length));
        if (type != 2) {
            const ChangeHash hash = codec::chunk_hash(type, contents);
            std::copy(hash.begin(), hash.begin() + 4,
                      out.begin() + static_cast<std::ptrdiff_t>(pos + 4));
        }
        pos = start + static_cast<std::size_t>(*length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    Bytes input;
    switch (data[0] % 4) {
        case 0:
            input.assign(rest.begin(), rest.end());
            break;
        case 1:
            input = with_checksums(rest);
            break;
        case 2:
            input = codec::write_chunk(0, rest);
            break;
        default:
            input = codec::write_chunk(1, rest);
            break;
    }
    // A budget in proportion to the input (the machine's ceiling would let one input take
    // gigabytes), with damage dropped at the end or passed over anywhere.
    LoadOptions options;
    options.max_rows = std::max(LoadOptions::kMinRows, input.size() * LoadOptions::kRowsPerByte);
    options.max_inflated = std::max(LoadOptions::kMinInflated, input.size() * LoadOptions::kInflatedPerByte);
    options.drop_damaged_tail = data[0] & 4;
    options.load_what_is_readable = data[0] & 8;
    auto doc = Document::load(input, {}, options);
    if (!doc) return 0;
    const std::string view = tools::typed_view(*doc, true);
    const Bytes saved = doc->save();
    // The saved form may be smaller for the same rows (and counts a document's changes and deps
    // as rows): it gets room for what the input held.
    LoadOptions room;
    room.max_rows = 4 * std::max(LoadOptions::kMinRows, input.size() * LoadOptions::kRowsPerByte);
    room.max_inflated = std::size_t{1} << 30;
    auto again = Document::load(saved, {}, room);
    if (!again) __builtin_trap();
    if (tools::typed_view(*again, true) != view) __builtin_trap();
    if (!again->save_incremental().empty()) __builtin_trap();
    return 0;
}
