/*
 * Tests a code point against the ASCII and Unicode white-space characters, and upper-cases UTF-8
 * text through GLib.
 */
#include "welm_ui/utf8.h"

#include <glib.h>

namespace welm_ui::utf8 {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

std::string to_upper(std::string_view character) {
    gchar* upper = g_utf8_strup(character.data(), static_cast<gssize>(character.size()));
    // When GLib returns null, the input comes back unchanged; otherwise GLib's copy is freed.
    if (upper == nullptr) return std::string(character);
    std::string out(upper);
    g_free(upper);
    return out;
}

}  // namespace welm_ui::utf8
