// Raw DEFLATE streams (no zlib header or trailer), as document columns and compressed change
// chunks store them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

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

// Bytes in one heap block that grows by realloc: nothing is zero-filled, and a large block grows
// where it is when the allocator can (remapping its pages rather than copying them). For data
// inflated to a size not known ahead, such as a document's columns.
class GrownBytes {
  public:
    GrownBytes() = default;
    GrownBytes(GrownBytes&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    GrownBytes& operator=(GrownBytes&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    operator std::span<const std::uint8_t>() const { return {data_.get(), size_}; }
    // Sets the size; new bytes are left as they are. False (and nothing changed) when the
    // memory cannot be had.
    bool resize(std::size_t n);

  private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};

// The bytes that several streams inflated at once (on several threads) may give together. Each
// takes what it gives as it goes; the first that finds too little left marks it spent, and every
// stream stops at its next step then. So they never hold much more than the budget between them.
struct InflateBudget {
    explicit InflateBudget(std::size_t bytes) : left(bytes) {}
    std::atomic<std::size_t> left;
    std::atomic<bool> spent{false};
};

// inflate_raw into a GrownBytes; with `budget`, the output is also taken from that shared budget
// (a stream stopped because it is spent fails, and `budget->spent` tells why).
Result<GrownBytes> inflate_raw_grown(std::span<const std::uint8_t> data, std::size_t max_output,
                                     InflateBudget* budget = nullptr);

}  // namespace automerge_doc::codec
