// Character properties and case mappings of UTF-8 text, the same in every locale.
#pragma once

#include <string>
#include <string_view>

namespace welm::utf8 {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The full upper-case mapping of one character given as its UTF-8 bytes (may be longer).
std::string to_upper(std::string_view character);

// The full lower-case mapping of a UTF-8 text, the same in every locale: each character's
// lower case, U+0130 becoming "i" with a combining dot above, and a capital sigma becoming the
// final sigma exactly where it ends a word (after a cased letter, not before one, with
// case-ignorable characters such as marks and apostrophes skipped on either side). Bytes that
// are not UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace welm::utf8
