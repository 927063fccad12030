#include "welm_ui/utf8.h"

#include <glib.h>

namespace welm_ui::utf8 {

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
    return i + n <= text.size() ? n : 1;
}

char32_t decode_at(std::string_view text, std::size_t i) {
    const std::size_t n = sequence_length(text, i);
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (n == 1) return b0;
    char32_t c = b0 & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    return c;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

std::string to_upper(std::string_view character) {
    gchar* upper = g_utf8_strup(character.data(), static_cast<gssize>(character.size()));
    if (upper == nullptr) return std::string(character);
    std::string out(upper);
    g_free(upper);
    return out;
}

}  // namespace welm_ui::utf8
