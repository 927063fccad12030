// Raw DEFLATE streams (no zlib header or trailer), as document columns and compressed change
// chunks store them.
#pragma once

#include <cstddef>
#include <span>

#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// Compresses at a zlib level: 1 (fastest) to 9 (smallest); -1 is zlib's default (6).
Bytes deflate_raw(std::span<const std::uint8_t> data, int level = -1);

// One piece of a stream compressed in pieces (each on its own, for example on several threads):
// the pieces, concatenated in order, form one stream. Every piece but the last ends on a byte
// boundary with the stream still open.
Bytes deflate_raw_piece(std::span<const std::uint8_t> data, int level, bool last);

// Inflates one complete stream that fills `data` exactly. Refuses output beyond max_output
// bytes, a truncated stream and bytes after the end of the stream.
Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t max_output);

}  // namespace automerge_doc::codec
