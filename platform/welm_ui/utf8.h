// Small UTF-8 helpers shared by the UI layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace welm_ui::utf8 {

// Length in bytes of the (valid) UTF-8 sequence starting at text[i]; 1 for a stray byte.
std::size_t sequence_length(std::string_view text, std::size_t i);

// Decodes the code point at text[i] (the text must be valid UTF-8 at i).
char32_t decode_at(std::string_view text, std::size_t i);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The full upper-case mapping of one character given as its UTF-8 bytes (may be longer).
std::string to_upper(std::string_view character);

}  // namespace welm_ui::utf8
