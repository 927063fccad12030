/*
 * Writes and reads LEB128 numbers, seven value bits per byte with the lowest group first and the
 * high bit set on every byte but the last. The writers stop as soon as the rest of the value fits
 * the final byte. The Reader methods scan ahead from pos_ and move it only once a whole field has
 * checked out, so no error leaves the position moved.
 */
#include "automerge_doc/codec/leb128.h"

#include <string>

namespace automerge_doc::codec {

void write_uleb(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void write_sleb(Bytes& out, std::int64_t value) {
    while (true) {
        const auto low = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0x7f);
        value >>= 7;  // arithmetic shift: keeps the sign
        // Stops once the remaining bits are all sign: -1 gives the single byte 0x7f, while 64
        // gives low 0x40, whose set sign bit forces a second byte, 0xc0 0x00.
        const bool done = (value == 0 && !(low & 0x40)) || (value == -1 && (low & 0x40));
        if (done) {
            out.push_back(low);
            return;
        }
        out.push_back(low | 0x80);
    }
}

namespace {

Error leb_error(const char* what, std::size_t at) {
    return Error{std::string(what) + " at byte " + std::to_string(at)};
}

}  // namespace

Result<std::uint64_t> Reader::uleb() {
    std::uint64_t value = 0;
    for (std::size_t i = 0;; ++i) {
        if (pos_ + i >= data_.size()) return fail(leb_error("truncated LEB128 number", pos_));
        const std::uint8_t b = data_[pos_ + i];
        // The tenth byte carries only bit 63, so it may be 0 or 1: UINT64_MAX is nine 0xff bytes
        // then 0x01.
        if (i == 9 && b > 1) return fail(leb_error("LEB128 number out of range", pos_));
        value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            // A closing zero adds no bits, as in 0x80 0x00 for 0.
            if (i > 0 && b == 0)
                return fail(leb_error("overlong LEB128 number", pos_));
            pos_ += i + 1;
            return value;
        }
    }
}

Result<std::int64_t> Reader::sleb() {
    std::uint64_t value = 0;
    for (std::size_t i = 0;; ++i) {
        if (pos_ + i >= data_.size()) return fail(leb_error("truncated LEB128 number", pos_));
        const std::uint8_t b = data_[pos_ + i];
        if (i == 9) {
            // The tenth byte holds bit 63 and its sign extension: only 0x00 and 0x7f stay in range.
            if (b != 0x00 && b != 0x7f)
                return fail(leb_error("LEB128 number out of range", pos_));
        }
        value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            if (i > 0) {
                // A last byte that only repeats the sign of the byte before it is redundant.
                const bool prev_sign = data_[pos_ + i - 1] & 0x40;
                if ((b == 0x00 && !prev_sign) || (b == 0x7f && prev_sign))
                    return fail(leb_error("overlong LEB128 number", pos_));
            }
            const unsigned bits = 7 * static_cast<unsigned>(i + 1);
            // Sign-extends from the last byte's bit 6: a lone 0x7f has bits 7, so the OR fills
            // bits 7 to 63 and gives -1; after ten bytes every bit is already set.
            if (bits < 64 && (b & 0x40)) value |= ~std::uint64_t{0} << bits;
            pos_ += i + 1;
            return static_cast<std::int64_t>(value);
        }
    }
}

Result<std::uint8_t> Reader::byte() {
    if (pos_ >= data_.size()) return fail("unexpected end of data");
    return data_[pos_++];
}

Result<std::span<const std::uint8_t>> Reader::bytes(std::uint64_t count) {
    if (count > remaining())
        return fail("truncated field: " + std::to_string(count) +
                                      " bytes needed, " + std::to_string(remaining()) +
                                      " left");
    // The cast cannot truncate, since count is at most remaining().
    auto out = data_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += static_cast<std::size_t>(count);
    return out;
}

Result<std::span<const std::uint8_t>> Reader::length_prefixed() {
    const std::size_t start = pos_;
    auto n = uleb();
    if (!n) return fail(n.error());
    auto out = bytes(*n);
    // uleb() already moved past the length, so a short payload must undo that.
    if (!out) pos_ = start;
    return out;
}

}  // namespace automerge_doc::codec
