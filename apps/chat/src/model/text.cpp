#include "model/text.h"

#include "welm_ui/utf8.h"

namespace chat {

std::string_view trim_white_space(std::string_view text) {
    using welm_ui::utf8::decode_at;
    using welm_ui::utf8::is_white_space;
    using welm_ui::utf8::sequence_length;
    std::size_t begin = 0;
    while (begin < text.size() && is_white_space(decode_at(text, begin))) {
        begin += sequence_length(text, begin);
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
        if (!is_white_space(decode_at(text, start))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_eight_digit_key(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string lossy_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte (well-formed UTF-8 table).
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (b >= 0xc2 && b <= 0xdf) {
            need = 2;
        } else if (b == 0xe0) {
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
        // Count how many bytes of the sequence are valid; an incomplete or broken sequence is
        // replaced as one unit (its maximal valid prefix), a stray byte on its own.
        std::size_t good = need == 0 ? 0 : 1;
        while (good > 0 && good < need && i + good < bytes.size()) {
            const unsigned char c = at(i + good);
            const bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xbf);
            if (!ok) break;
            ++good;
        }
        if (need != 0 && good == need) {
            out.append(bytes.substr(i, need));
            i += need;
        } else {
            out += "\xef\xbf\xbd";
            i += good == 0 ? 1 : good;
        }
    }
    return out;
}

}  // namespace chat
