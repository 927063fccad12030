/*
 * Frames, checks and writes chunks. frame_chunk reads the magic, checksum, type and length at the
 * front of an input. open_chunk inflates a compressed change when needed and compares the first
 * four bytes of the chunk hash with the stored checksum; read_chunk runs both. write_chunk builds
 * the same layout from chunk_hash. The read_ helpers parse the counted hash and actor lists that
 * change and document contents share.
 */
#include "automerge_doc/codec/chunk.h"

#include <algorithm>
#include <string>

#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/sha256.h"

namespace automerge_doc::codec {

ChangeHash chunk_hash(std::uint8_t type, std::span<const std::uint8_t> contents) {
    Bytes header{type};
    write_uleb(header, contents.size());
    return sha256({header, contents});
}

Bytes write_chunk(std::uint8_t type, std::span<const std::uint8_t> contents) {
    const ChangeHash hash = chunk_hash(type, contents);
    Bytes out;
    // The 19 covers 4 magic bytes, 4 checksum bytes, 1 type byte and up to 10 bytes of uLEB
    // length.
    out.reserve(contents.size() + 19);
    for (std::uint8_t b : kMagic) out.push_back(b);
    for (std::size_t i = 0; i < 4; ++i) out.push_back(hash[i]);
    out.push_back(type);
    write_uleb(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Result<ChunkFrame> frame_chunk(std::span<const std::uint8_t> input) {
    Reader r(input);
    auto magic = r.bytes(4);
    if (!magic) return fail("truncated chunk header");
    if (!std::equal(magic->begin(), magic->end(), kMagic.begin()))
        return fail("not a chunk: wrong magic bytes");
    auto checksum = r.bytes(4);
    auto type = r.byte();
    if (!checksum || !type) return fail("truncated chunk header");
    auto length = r.uleb();
    if (!length) return fail("chunk length: " + length.error().message);
    // Checking the length here means the bytes(*length) call below cannot fail.
    if (*length > r.remaining()) {
        return fail("truncated chunk: contents need " + std::to_string(*length) + " bytes, " +
                    std::to_string(r.remaining()) + " left");
    }
    ChunkFrame frame;
    frame.type = *type;
    frame.checksum = *checksum;
    frame.stored = *r.bytes(*length);
    // position() is the whole chunk's length in the input, header included, so a caller can step
    // to the next chunk.
    frame.size = r.position();
    return frame;
}

bool cut_short(std::span<const std::uint8_t> rest) {
    if (rest.empty()) return false;
    if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) return true;
    const std::size_t magic = std::min(rest.size(), kMagic.size());
    // A tail shorter than the magic only has to match as many magic bytes as it holds.
    if (!std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(magic), kMagic.begin()))
        return false;
    Reader r(rest);
    if (!r.bytes(4) || !r.bytes(4) || !r.byte()) return true;  // the header itself is cut
    // The header is complete, but no length byte has arrived yet.
    if (r.remaining() == 0) return true;
    auto length = r.uleb();
    // A length whose bytes all have their continuation bit set is cut within the length.
    if (!length) return std::all_of(rest.begin() + 9, rest.end(), [](std::uint8_t b) { return (b & 0x80) != 0; });
    // Otherwise the chunk was cut only if its length claims more bytes than remain.
    return *length > r.remaining();
}

Result<Chunk> open_chunk(const ChunkFrame& frame, std::size_t max_inflated) {
    Chunk chunk;
    chunk.type = frame.type;
    chunk.stored = frame.stored;
    chunk.size = frame.size;
    if (chunk.type == static_cast<std::uint8_t>(ChunkType::CompressedChange)) {
        auto inflated = inflate_raw(chunk.stored, max_inflated);
        if (!inflated) return fail("compressed change chunk: " + inflated.error().message);
        chunk.inflated = std::move(*inflated);
        // The inflated contents are hashed as type 1, so a compressed change has the same hash and
        // checksum as its uncompressed form.
        chunk.hash = chunk_hash(static_cast<std::uint8_t>(ChunkType::Change), chunk.inflated);
    } else {
        chunk.hash = chunk_hash(chunk.type, chunk.stored);
    }
    if (!std::equal(frame.checksum.begin(), frame.checksum.end(), chunk.hash.begin())) {
        return fail("chunk checksum mismatch");
    }
    return chunk;
}

Result<Chunk> read_chunk(std::span<const std::uint8_t> input, std::size_t max_inflated) {
    auto frame = frame_chunk(input);
    if (!frame) return fail(frame.error());
    return open_chunk(*frame, max_inflated);
}

Error field_error(const char* field, const Error& e) {
    return Error{std::string(field) + ": " + e.message};
}

Result<void> read_hashes(Reader& r, const char* field, std::vector<ChangeHash>& out) {
    auto count = r.uleb();
    if (!count) return fail(field_error(field, count.error()));
    // Each hash needs 32 bytes, so a count above remaining / 32 is refused up front. This keeps
    // every bytes(32) below from failing and bounds the loop.
    if (*count > r.remaining() / 32) return fail(std::string(field) + ": truncated");
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto h = r.bytes(32);
        ChangeHash hash{};
        std::copy(h->begin(), h->end(), hash.begin());
        out.push_back(hash);
    }
    return {};
}

Result<void> read_actors(Reader& r, const char* field, std::vector<Bytes>& out) {
    auto count = r.uleb();
    if (!count) return fail(field_error(field, count.error()));
    // Each actor needs at least a one-byte length prefix, so the count cannot exceed the bytes
    // that remain. This bounds the loop before any actor is read.
    if (*count > r.remaining()) return fail(std::string(field) + ": truncated");
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto a = r.length_prefixed();
        if (!a) return fail(field_error(field, a.error()));
        out.emplace_back(a->begin(), a->end());
    }
    return {};
}

}  // namespace automerge_doc::codec
