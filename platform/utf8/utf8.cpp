/*
 * Handles UTF-8 at two levels. sequence_length and decode_at step through text trusting the lead
 * byte alone, while sequence_at checks each sequence against the well-formed ranges and underlies
 * is_valid and lossy. The per-position functions read text[i] directly, so i must lie inside the
 * text.
 */
#include "utf8/utf8.h"

namespace welm::utf8 {

std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (b >= 0xf0) {
        n = 4;
    } else if (b >= 0xe0) {
        n = 3;
    } else if (b >= 0xc0) {
        n = 2;
    }
    // A sequence that would run past the end counts as one byte, e.g. "\xe2\x82" gives 1, not 3.
    return i + n <= text.size() ? n : 1;
}

char32_t decode_at(std::string_view text, std::size_t i) {
    const std::size_t n = sequence_length(text, i);
    const auto b0 = static_cast<unsigned char>(text[i]);
    // A length of 1 returns the raw byte, so a stray 0x80 decodes as U+0080.
    if (n == 1) return b0;
    // 0x7f >> n keeps the lead byte's payload bits: for n=3 the mask is 0x0f, so e2 gives 0x2, and
    // then e2 9c 93 adds 0x1c and 0x13 six bits at a time, giving 0x2713.
    char32_t c = b0 & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    return c;
}

Sequence sequence_at(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    if (b < 0x80) return {1, true};
    // Expected length and the allowed range of the second byte (well-formed UTF-8 table).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    // 0xc0, 0xc1, the continuation bytes 0x80–0xbf and 0xf5 and above match no branch and are left
    // with need 0.
    if (b >= 0xc2 && b <= 0xdf) {
        need = 2;
    } else if (b == 0xe0) {
        // The narrowed second-byte ranges reject over-long forms (E0 needs A0+, F0 needs 90+),
        // surrogates (ED up to 9F) and code points beyond U+10FFFF (F4 up to 8F).
        need = 3, lo = 0xa0;
    } else if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) {
        need = 3;
    } else if (b == 0xed) {
        need = 3, hi = 0x9f;
    } else if (b == 0xf0) {
        need = 4, lo = 0x90;
    } else if (b >= 0xf1 && b <= 0xf3) {
        need = 4;
    } else if (b == 0xf4) {
        need = 4, hi = 0x8f;
    }
    if (need == 0) return {1, false};
    // Count how many bytes of the sequence are valid; an incomplete or broken sequence ends
    // where the next byte could not continue it.
    std::size_t good = 1;
    while (good < need && i + good < text.size()) {
        const unsigned char c = at(i + good);
        // Only the second byte has a narrowed range; later bytes just need to be continuation
        // bytes.
        const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xbf);
        if (!ok) break;
        ++good;
    }
    // For "\xe2\x82b", good stops at 2 with need 3, giving {2, false}: one replacement unit
    // covering two bytes.
    return {good, good == need};
}

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII bytes are skipped here without a call to sequence_at.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Sequence s = sequence_at(text, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Sequence s = sequence_at(bytes, i);
        if (s.valid) {
            out.append(bytes.substr(i, s.length));
        } else {
            // These are the UTF-8 bytes of U+FFFD. s.length is at least 1 in every case, so the
            // loop always advances.
            out += "\xef\xbf\xbd";
        }
        i += s.length;
    }
    return out;
}

}  // namespace welm::utf8
