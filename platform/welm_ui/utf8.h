// Small UTF-8 helpers shared by the UI layer.
#pragma once

#include <string>
#include <string_view>

#include "utf8/utf8.h"

namespace welm_ui::utf8 {

using welm::utf8::decode_at;
using welm::utf8::sequence_length;

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The full upper-case mapping of one character given as its UTF-8 bytes (may be longer).
std::string to_upper(std::string_view character);

}  // namespace welm_ui::utf8
