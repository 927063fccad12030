// Bytes as lower-case hex digits, two a byte, high nibble first: how hashes, keys and ids are
// written wherever they are shown or stored as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace welm {

// Appends the digits of `bytes` to `out`.
inline void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (const std::uint8_t b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

}  // namespace welm
