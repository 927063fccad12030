// Text helpers shared by the chat's modules.
#pragma once

#include <string>
#include <string_view>

namespace chat {

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// Empty, or nothing but Unicode white space.
bool is_blank(std::string_view text);

// Exactly eight ASCII digits: the keys of numbered entries in the document.
bool is_eight_digit_key(std::string_view text);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by one U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace chat
