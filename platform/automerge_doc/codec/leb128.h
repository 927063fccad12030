// LEB128 integers as the document format stores them: unsigned (uLEB) and signed (sLEB), at most
// 64 bits. Writers produce the shortest form; the reader refuses any longer encoding and any
// value outside 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "automerge_doc/types.h"

namespace automerge_doc::codec {

void write_uleb(Bytes& out, std::uint64_t value);
void write_sleb(Bytes& out, std::int64_t value);

// Reads the fields of a byte string front to back. Every read either advances past a complete,
// valid field or returns an error and leaves the position where it was.
class Reader {
  public:
    Reader() = default;
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    Result<std::uint64_t> uleb();
    Result<std::int64_t> sleb();
    Result<std::uint8_t> byte();
    Result<std::span<const std::uint8_t>> bytes(std::uint64_t count);
    // A uLEB length followed by that many bytes.
    Result<std::span<const std::uint8_t>> length_prefixed();

    // uleb() and sleb() for hot loops: the value, or false where uleb() and sleb() fail (they say
    // why); a one-byte number is read inline.
    bool try_uleb(std::uint64_t& out) {
        if (pos_ < data_.size() && data_[pos_] < 0x80) {
            out = data_[pos_++];
            return true;
        }
        auto v = uleb();
        if (!v) return false;
        out = *v;
        return true;
    }
    bool try_sleb(std::int64_t& out) {
        if (pos_ < data_.size() && data_[pos_] < 0x80) {
            const std::uint8_t b = data_[pos_++];
            out = (b & 0x40) ? static_cast<std::int64_t>(b) - 0x80 : static_cast<std::int64_t>(b);
            return true;
        }
        auto v = sleb();
        if (!v) return false;
        out = *v;
        return true;
    }
    // Skips `count` bytes: false when fewer are left.
    bool skip(std::uint64_t count) {
        if (count > remaining()) return false;
        pos_ += static_cast<std::size_t>(count);
        return true;
    }

    bool at_end() const { return pos_ == data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace automerge_doc::codec
