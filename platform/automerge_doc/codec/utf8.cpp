/*
 * Checks bytes for well-formed UTF-8. Each lead byte gives how many continuation bytes follow and
 * the smallest code point a sequence of that length may encode; the decoded code point is then
 * checked against that minimum, the surrogate range and U+10FFFF.
 */
#include "automerge_doc/codec/utf8.h"

#include <cstddef>

namespace automerge_doc::codec {

bool is_valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((b & 0xe0) == 0xc0) {
            n = 1, cp = b & 0x1f, min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            n = 2, cp = b & 0x0f, min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            n = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its n continuation bytes need n + 1 bytes from i, so n or fewer
        // remaining is truncated.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const std::uint8_t c = s[i + k];
            if ((c & 0xc0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3f);
        }
        // Overlong forms fail the minimum: C0 80 decodes to 0, below 0x80 for a two-byte sequence,
        // and is refused.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace automerge_doc::codec
