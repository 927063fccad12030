// Value columns: a metadata column (RLE of uLEB `length << 4 | type code`) and a raw column, the
// stored bytes of every value one after another.
//
// Type codes: 0 null, 1 false, 2 true, 3 uint (uLEB), 4 int (sLEB), 5 f64 (8 bytes, little
// endian), 6 string (UTF-8), 7 bytes, 8 counter (sLEB), 9 timestamp (sLEB); other codes are kept
// as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/utf8.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// A stored value, checked and read in place: its type code; its number (uint, int, counter and
// timestamp as bits, f64 bits, 1 for true); for strings, bytes and unknown codes its bytes, a view
// into what it was read from.
struct RawScalar {
    std::uint8_t code = 0;
    std::uint64_t number = 0;
    std::span<const std::uint8_t> bytes;
};

// Checks a value's stored bytes against its type code: numbers in their shortest form filling
// the bytes, strings valid UTF-8, nulls and booleans empty, f64 of eight bytes.
Result<RawScalar> read_scalar(std::uint8_t code, std::span<const std::uint8_t> raw);
Scalar to_scalar(const RawScalar& raw);
// read_scalar and to_scalar at once.
Result<Scalar> decode_scalar(std::uint8_t code, std::span<const std::uint8_t> raw);

// Appends a scalar's stored bytes to `raw`; returns its type code.
std::uint8_t append_scalar(Bytes& raw, const Scalar& value);
// The type code and stored bytes of a scalar.
std::pair<std::uint8_t, Bytes> encode_scalar(const Scalar& value);

class ValueWriter {
  public:
    void append(const Scalar& value) {
        const std::size_t before = raw_.size();
        const std::uint8_t code = append_scalar(raw_, value);
        meta_.append(std::uint64_t{raw_.size() - before} << 4 | code);
    }
    Bytes finish_meta() { return meta_.finish(); }
    Bytes finish_raw() { return std::move(raw_); }

  private:
    UlebWriter meta_;
    Bytes raw_;
};

class ValueReader {
  public:
    ValueReader() = default;
    ValueReader(std::span<const std::uint8_t> meta, std::span<const std::uint8_t> raw)
        : meta_(meta), raw_(raw) {}

    bool at_end() const { return meta_.at_end(); }
    Result<RawScalar> next_raw();
    // next_raw() for hot loops: false when the columns are malformed there or have no values
    // left; then ended() and error() say which.
    bool step(RawScalar& out) {
        std::optional<std::uint64_t> meta;
        if (!meta_.step(meta)) {
            ended_ = meta_.ended();
            error_ = meta_.error();
            return false;
        }
        if (meta) {
            const auto code = static_cast<std::uint8_t>(*meta & 0xf);
            const std::uint64_t length = *meta >> 4;
            // Strings are the usual values: read them here.
            if (code == 6 && length <= raw_.remaining()) {
                const auto bytes = raw_.rest().first(static_cast<std::size_t>(length));
                if (is_valid_utf8(bytes)) {
                    raw_.skip(length);
                    out.code = code;
                    out.number = 0;
                    out.bytes = bytes;
                    return true;
                }
            }
        }
        return step_slow(meta, out);
    }
    bool ended() const { return ended_; }
    const std::string& error() const { return error_; }
    Result<Scalar> next() {
        auto v = next_raw();
        if (!v) return fail(v.error());
        return to_scalar(*v);
    }
    // True when every raw byte belongs to a value read so far.
    bool raw_consumed() const { return raw_.at_end(); }

  private:
    bool step_slow(const std::optional<std::uint64_t>& meta, RawScalar& out);

    UlebReader meta_;
    Reader raw_;
    bool ended_ = false;
    std::string error_;
};

}  // namespace automerge_doc::codec
