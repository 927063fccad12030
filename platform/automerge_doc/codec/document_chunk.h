// Document chunks (type 0), read side: every column of the changes and ops sections, and the
// changes rebuilt from them with their hashes, checked against the stored heads.
//
// A document stores each op once, with its successors instead of its preds, and no delete ops;
// its changes carry only their metadata. Rebuilding turns that back into the changes that change
// chunks would carry, encoded exactly as the reference encodes them, so the hashes match.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/types.h"

namespace automerge_doc {

struct DocumentOp {
    OpId id;
    ObjId obj;
    OpKey key;
    bool insert = false;
    Action action = Action::Set;
    Scalar value = Null{};
    std::vector<OpId> succ;  // as stored
    bool expand = false;
    std::optional<std::string> mark_name;

    bool operator==(const DocumentOp&) const = default;
};

struct DocumentChange {
    Bytes actor;
    std::uint64_t seq = 0;
    std::uint64_t max_op = 0;
    std::int64_t time = 0;
    std::optional<std::string> message;
    std::vector<std::uint64_t> deps;  // rows of the changes it depends on, as stored
    Bytes extra;

    bool operator==(const DocumentChange&) const = default;
};

struct DocumentChunk {
    std::vector<Bytes> actors;            // the actor table, as stored
    std::vector<ChangeHash> heads;        // as stored
    std::vector<DocumentChange> changes;  // stored order: each after its deps
    std::vector<DocumentOp> ops;          // stored order: by object, then key or list order
    std::optional<std::vector<std::uint64_t>>
        heads_index;  // row of each head; absent in very old files
};

// A document chunk with its change rows decoded and its op columns not yet read (inflated where
// they were compressed), for readers that stream the ops.
struct DocumentSections {
    std::vector<Bytes> actors;
    std::vector<ChangeHash> heads;
    std::vector<DocumentChange> changes;
    std::vector<codec::Column> op_columns;
    std::optional<std::vector<std::uint64_t>> heads_index;
    std::size_t rows_left = 0;      // of the row budget, after the change rows
    std::size_t inflated_left = 0;  // of the inflated bytes budget, after the columns
};

Result<DocumentSections> decode_document_sections(std::span<const std::uint8_t> contents,
                                                  const DecodeLimits& limits = {});

// Decodes the contents of a type-0 chunk. Refuses unknown columns, out-of-range actor and change
// indices, malformed columns and a heads index that names no change.
Result<DocumentChunk> decode_document_contents(std::span<const std::uint8_t> contents,
                                               const DecodeLimits& limits = {});

// Decodes exactly one type-0 chunk that fills `chunk`.
Result<DocumentChunk> decode_document(std::span<const std::uint8_t> chunk,
                                      const DecodeLimits& limits = {});

struct History {
    std::vector<Change> changes;     // in the document's order
    std::vector<ChangeHash> hashes;  // hashes[i] is the hash of changes[i]
};

struct RebuildOptions {
    // Most ops (and deletes) whose changes are rebuilt in one pass over the op columns: what the
    // rebuild holds beside the columns is about 64 bytes for each.
    std::size_t batch_ops = std::size_t{1} << 16;
    // Checked now and then: when it reads true the rebuild stops with an error.
    const std::atomic<bool>* stop = nullptr;
    // When set: how many op rows the rebuild read, every pass together.
    std::size_t* rows_decoded = nullptr;
};

// Rebuilds a document's changes from its columns, as change chunks would carry them: delete ops
// re-created from successors that are not stored, each op put in the change of its actor with
// the smallest max op at or above its counter, preds from successors, deps named by hash. Each
// change goes to `emit` with its row and hash, in stored order, as soon as it is made: the
// rebuild holds only a batch of changes at a time. The op columns are read through once, once
// more to note which rows each batch needs when there is more than one, and then each batch
// reads only those: the reading grows with the columns, not with the columns times the batches.
// Checks seq (1, 2, … per actor), max op (never falling per actor), that each change's ops have
// consecutive counters up to its max op, and at the end that the rebuilt heads are the stored
// ones ("mismatching heads" otherwise) and agree with the heads index.
using RebuildEmit =
    std::function<Result<void>(std::size_t row, Change&& change, const ChangeHash& hash)>;
Result<void> rebuild_changes(const DocumentSections& document, const RebuildEmit& emit,
                             const RebuildOptions& options = {});

// Every change of the type-0 chunk that fills `chunk`, rebuilt and checked as above.
Result<History> rebuild_document(std::span<const std::uint8_t> chunk,
                                 const DecodeLimits& limits = {});

}  // namespace automerge_doc
