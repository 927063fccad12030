// Boolean columns: not run-length pairs but uLEB counts of alternating runs, starting with false
// (a column that starts with true begins with a count of 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

class BooleanWriter {
  public:
    void append(bool value) {
        any_ = true;
        if (value == current_) {
            ++count_;
            return;
        }
        write_uleb(out_, count_);
        current_ = value;
        count_ = 1;
    }
    void append_repeat(bool value, std::uint64_t n) {
        if (n == 0) return;
        any_ = true;
        append_run(value, n);
    }
    // The encoded column; empty when nothing was appended.
    Bytes finish();
    // As RleWriter::absorb.
    void absorb(BooleanWriter&& next);
    std::size_t byte_size() const { return out_.size(); }
    Bytes& written() { return out_; }  // as RleWriter::written
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

  private:
    void append_run(bool value, std::uint64_t n) {
        if (n == 0) return;
        if (value != current_) {
            write_uleb(out_, count_);
            current_ = value;
            count_ = 0;
        }
        count_ += n;
    }

    Bytes out_;
    bool current_ = false;
    std::uint64_t count_ = 0;
    bool any_ = false;
};

class BooleanReader {
  public:
    BooleanReader() = default;
    explicit BooleanReader(std::span<const std::uint8_t> data) : r_(data) {}

    bool at_end();  // skips empty runs
    // As RleReader::step.
    bool step(bool& out) {
        if (left_ != 0) {
            --left_;
            out = value_;
            return true;
        }
        auto v = next_slow();
        if (!v) {
            error_ = v.error().message;
            return false;
        }
        out = *v;
        return true;
    }
    bool ended() const { return error_ == kNoValuesLeft; }
    const std::string& error() const { return error_; }
    Result<bool> next() {
        if (left_ != 0) {
            --left_;
            return value_;
        }
        return next_slow();
    }

  private:
    Result<bool> next_slow();

    static constexpr const char* kNoValuesLeft = "column has no values left";
    Reader r_;
    bool value_ = true;  // flips before the first run, which holds false
    std::uint64_t left_ = 0;
    std::string error_;
};

}  // namespace automerge_doc::codec
