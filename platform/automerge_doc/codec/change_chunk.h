// Change chunks (type 1): the binary form of one Change, and its hash.
//
// The encoding is the one canonical form that the reference library writes, so that a change
// hashes the same wherever it is encoded. Decoding accepts only that form: a chunk that would
// encode differently is refused, because its hash could never be reproduced from the change.
#pragma once

#include <cstddef>
#include <span>

#include "automerge_doc/change.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/types.h"

namespace automerge_doc {

struct DecodeLimits {
    // Largest number of rows (ops, preds or successors, changes and deps) accepted in one chunk. A
    // few bytes of run-length encoded columns can stand for millions of ops; this bounds the
    // memory a chunk can claim.
    std::size_t max_rows = std::size_t{1} << 22;
    // Largest inflated size of a compressed (type 2) change chunk, or of all the DEFLATEd columns
    // of a document chunk together.
    std::size_t max_inflated = codec::kMaxInflated;
};

// The whole type-1 chunk: magic, checksum, type, length, contents. Deps are written sorted and
// each op's preds sorted by op id, whatever their order in `change`. Op ids are implicit: op i
// has id (start_op + i, actor).
Bytes encode_change(const Change& change);

// Only the contents (body) of the chunk.
Bytes encode_change_contents(const Change& change);

// SHA-256 of the encoded chunk: the change's hash, as deps and heads name it.
ChangeHash change_hash(const Change& change);

// Decodes exactly one change chunk, type 1 or a compressed type 2, that fills `chunk`.
Result<Change> decode_change(std::span<const std::uint8_t> chunk, const DecodeLimits& limits = {});

// Decodes the contents of a type-1 chunk (for type 2, the inflated contents), for callers that
// read the container themselves with codec::read_chunk.
Result<Change> decode_change_contents(std::span<const std::uint8_t> contents,
                                      const DecodeLimits& limits = {});

}  // namespace automerge_doc
