// Raw DEFLATE streams (no zlib header or trailer), as document columns and compressed change
// chunks store them.
#pragma once

#include <cstddef>
#include <span>

#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// Compresses at zlib's default level.
Bytes deflate_raw(std::span<const std::uint8_t> data);

// Inflates one complete stream that fills `data` exactly. Refuses output beyond max_output
// bytes, a truncated stream and bytes after the end of the stream.
Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t max_output);

}  // namespace automerge_doc::codec
