// Delta columns: RLE of sLEB differences from the previous non-null value, starting at 0; a null
// does not move the running value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "automerge_doc/codec/rle.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// Keeps the last non-null value written, so each value is stored only as its difference from it;
// any_ records whether any value was written at all.
class DeltaWriter {
  public:
    std::size_t byte_size() const { return rle_.byte_size(); }
    Bytes& written() { return rle_.written(); }  // as RleWriter::written
    void reserve(std::size_t bytes) { rle_.reserve(bytes); }
    // As RleWriter::absorb: `next` started from 0, as every delta writer does.
    void absorb(DeltaWriter&& next) {
        const std::uint64_t base = static_cast<std::uint64_t>(last_);
        // Next's differences count from 0, so subtracting base makes them continue from this
        // writer's last value: a value 15 written by next as 15 becomes 5 when last_ is 10.
        rle_.absorb(std::move(next.rle_), [base](std::int64_t d) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(d) - base);
        });
        // A next that held only nulls leaves the running value where this writer left it.
        if (next.any_) last_ = next.last_;
        any_ = any_ || next.any_;
    }
    void append(std::optional<std::int64_t> value) {
        if (!value) {
            rle_.append_null();
            return;
        }
        // Wrapping difference: the reader adds it back with an overflow check.
        const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) -
                                                    static_cast<std::uint64_t>(last_));
        rle_.append(diff);
        last_ = *value;
        any_ = true;
    }
    void append_null() { rle_.append_null(); }
    void append_nulls(std::uint64_t n) { rle_.append_nulls(n); }
    // n values, each `step` more than the one before.
    void append_steps(std::int64_t step, std::uint64_t n) {
        if (n == 0) return;
        rle_.append_repeat(step, n);
        // The running value moves by step times n, wrapping like the differences: last_ 4, step 3,
        // n 2 gives 10.
        last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_) +
                                          static_cast<std::uint64_t>(step) * n);
        any_ = true;
    }
    Bytes finish() { return rle_.finish(); }

  private:
    SlebWriter rle_;
    std::int64_t last_ = 0;
    bool any_ = false;
};

// Adds each stored difference to the running value; a null leaves that value alone.
class DeltaReader {
  public:
    DeltaReader() = default;
    explicit DeltaReader(std::span<const std::uint8_t> data) : rle_(data) {}

    bool at_end() const { return rle_.at_end(); }
    // As RleReader::step.
    bool step(std::optional<std::int64_t>& out) {
        if (!rle_.step(out)) return false;
        if (out) {
            // On overflow the reader stops and sets overflow_, so ended() is false and error()
            // names the range fault instead of the RLE reader's.
            if (__builtin_add_overflow(last_, *out, &last_)) {
                overflow_ = true;
                return false;
            }
            *out = last_;
        }
        return true;
    }
    bool ended() const { return !overflow_ && rle_.ended(); }
    std::string error() const {
        return overflow_ ? "delta column value out of range" : rle_.error();
    }
    Result<std::optional<std::int64_t>> next() {
        auto d = rle_.next();
        if (!d) return fail(d.error());
        if (!*d) return std::optional<std::int64_t>();
        std::int64_t sum = 0;
        // The sum goes to a temporary, so last_ keeps its old value when the add overflows.
        if (__builtin_add_overflow(last_, **d, &sum))
            return fail("delta column value out of range");
        last_ = sum;
        return std::optional<std::int64_t>(sum);
    }

  private:
    SlebReader rle_;
    std::int64_t last_ = 0;
    bool overflow_ = false;
};

}  // namespace automerge_doc::codec
