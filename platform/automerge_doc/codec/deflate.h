// Raw DEFLATE streams (no zlib header or trailer), as document columns and compressed change
// chunks store them.
#pragma once

#include <cstddef>
#include <span>

#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// Compresses at a zlib level: 1 (fastest) to 9 (smallest); -1 is zlib's default (6).
Bytes deflate_raw(std::span<const std::uint8_t> data, int level = -1);

// Inflates one complete stream that fills `data` exactly. Refuses output beyond max_output
// bytes, a truncated stream and bytes after the end of the stream.
Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t max_output);

}  // namespace automerge_doc::codec
