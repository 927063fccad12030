// Whether a text is one emoji: what a reaction may be.
#pragma once

#include <string_view>

namespace chat {

// Whether `text` is exactly one emoji sequence, one character as a person sees it: a
// pictographic character (with its presentation selector, a skin tone modifier and a tag
// sequence where it has them), several such joined by U+200D ZERO WIDTH JOINER, a flag of two
// regional indicators, or a keycap ("1️⃣"). Empty text, letters, digits alone, two emoji side by
// side and ill-formed UTF-8 are not.
bool is_emoji(std::string_view text);

}  // namespace chat
