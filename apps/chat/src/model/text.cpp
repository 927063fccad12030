/*
 * Trims and tests text by decoding UTF-8 characters from each end, checks numbered-entry keys, and
 * hands lossy repair to the utf8 library.
 */
#include "model/text.h"

#include "utf8/text_case.h"
#include "utf8/utf8.h"

namespace chat {

// The result views the caller's bytes, so it must not outlive them.
std::string_view trim_white_space(std::string_view text) {
    using welm::utf8::decode_at;
    using welm::utf8::is_white_space;
    using welm::utf8::sequence_length;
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

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

bool is_eight_digit_key(std::string_view text) {
    // Only ASCII 0-9 count, so "1234567" or a full-width digit fails.
    if (text.size() != 8) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string lossy_text(std::string_view bytes) {
    return welm::utf8::lossy(bytes);
}

}  // namespace chat
