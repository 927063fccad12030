// The chunk container. A file is a sequence of chunks:
//   magic 85 6f 4a 83 | checksum (4) | type (1) | uLEB length | contents
// The checksum is the first four bytes of SHA-256 over type, uLEB length and contents. A
// compressed change chunk (type 2) holds a raw DEFLATE stream of a change chunk's contents; its
// checksum and hash are those of the uncompressed change chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

inline constexpr std::array<std::uint8_t, 4> kMagic{0x85, 0x6f, 0x4a, 0x83};

enum class ChunkType : std::uint8_t {
    Document = 0,
    Change = 1,
    CompressedChange = 2,
    Bundle = 3,
};

// Largest inflated size accepted for one compressed change chunk or DEFLATEd column.
inline constexpr std::size_t kMaxInflated = std::size_t{256} << 20;

struct Chunk {
    std::uint8_t type = 0;                 // as stored; see ChunkType
    std::span<const std::uint8_t> stored;  // the contents as stored in the input
    Bytes inflated;                        // type 2: the inflated change contents
    ChangeHash hash{};                     // SHA-256 of the (uncompressed) chunk
    std::size_t size = 0;                  // bytes the chunk takes in the input

    // The contents to parse: the inflated ones for type 2, else as stored.
    std::span<const std::uint8_t> contents() const {
        return type == static_cast<std::uint8_t>(ChunkType::CompressedChange)
                   ? std::span<const std::uint8_t>(inflated)
                   : stored;
    }
};

// The frame of the chunk at the start of `input` (more chunks may follow it): its magic and
// length checked, its contents not looked at yet.
struct ChunkFrame {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> checksum;
    std::span<const std::uint8_t> stored;  // the contents as stored
    std::size_t size = 0;                  // bytes the chunk takes in the input
};
Result<ChunkFrame> frame_chunk(std::span<const std::uint8_t> input);

// Whether `rest`, the end of an input where no chunk could be read, is only what an interrupted
// write leaves: the start of a chunk whose contents run past the end of the input (its magic
// bytes, or the part of them there is, then a header and a length that claims more than
// follows), or zero bytes alone.
bool cut_short(std::span<const std::uint8_t> rest);

// Checks a framed chunk's checksum; a type 2 chunk is inflated first (to at most max_inflated
// bytes), since its checksum is that of the uncompressed change chunk.
Result<Chunk> open_chunk(const ChunkFrame& frame, std::size_t max_inflated = kMaxInflated);

// frame_chunk and open_chunk at once. Chunks of any type are returned: the caller decides which
// types it accepts.
Result<Chunk> read_chunk(std::span<const std::uint8_t> input,
                         std::size_t max_inflated = kMaxInflated);

// SHA-256 over type, uLEB length and contents: the hash of a change chunk.
ChangeHash chunk_hash(std::uint8_t type, std::span<const std::uint8_t> contents);

Bytes write_chunk(std::uint8_t type, std::span<const std::uint8_t> contents);

// Fields of the contents that change chunks and document chunks share. Errors name `field`.
// "field: what went wrong".
Error field_error(const char* field, const Error& e);
// A uLEB count, then that many 32-byte change hashes, appended to `out`.
Result<void> read_hashes(Reader& r, const char* field, std::vector<ChangeHash>& out);
// A uLEB count, then that many length-prefixed actor ids, appended to `out`.
Result<void> read_actors(Reader& r, const char* field, std::vector<Bytes>& out);

}  // namespace automerge_doc::codec
