// What one load of a document may cost at most: the one ceiling that every reader of stored or
// received documents measures its work against.
//
// A load costs memory and time in proportion to the rows it materialises (ops, successors and
// preds, changes and deps) and to the bytes its compressed parts inflate to, not to the size of
// its input: a few kilobytes of run-length encoded, well compressed columns can stand for
// millions of rows, and a legitimate history of long, repetitive texts does exactly that. So the
// ceiling is taken from the memory the machine has, not from the input: a document is refused
// (before its rows are read) only when loading it would take a large share of what is available.
#pragma once

#include <cstddef>
#include <cstdint>

namespace automerge_doc {

struct LoadCeiling {
    std::size_t rows = 0;      // ops, successors, preds, changes and deps, all chunks together
    std::size_t inflated = 0;  // bytes of compressed chunks and columns once inflated
};

// What one loaded row is reckoned to cost, the load's own temporaries included: a loaded text
// of one-character inserts takes about 45 bytes a row; maps, successors and the history check
// take more, so the reckoning leaves room for them.
inline constexpr std::uint64_t kBytesPerLoadedRow = 256;
// The share of the available memory one load may take, and the bounds of that budget: never
// less than the floor (a machine short of memory when the program starts still loads what a
// user could have written), never more than the cap.
inline constexpr std::uint64_t kLoadMemoryShare = 2;  // one half
inline constexpr std::uint64_t kLoadMemoryFloor = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kLoadMemoryCap = std::uint64_t{64} << 30;

// The ceiling for a machine with `available` bytes of memory available.
LoadCeiling load_ceiling_for(std::uint64_t available);

// The ceiling for this machine, from the memory available (MemAvailable) when it is first
// asked for; the floor when that cannot be read.
LoadCeiling load_ceiling();

}  // namespace automerge_doc
