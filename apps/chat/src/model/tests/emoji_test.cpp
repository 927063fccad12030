// Which texts are one emoji.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/emoji.h"

namespace {

TEST(Emoji, OneEmojiSequenceAndNothingElse) {
    struct Case {
        std::string_view text;
        bool emoji;
    };
    const std::string junk(64, '\xC3');  // lead bytes with no continuation
    const Case cases[] = {
        {"👍", true},
        {"👍🏽", true},             // skin tone
        {"👨‍👩‍👧", true},      // joined family
        {"🏳️‍🌈", true},         // selector inside a joined sequence
        {"🇫🇷", true},              // flag
        {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", true},  // subdivision flag (tags)
        {"1️⃣", true},              // keycap
        {"#⃣", true},               // keycap without selector
        {"❤️", true},               // text-default pictograph with selector
        {"☺", true},
        {"🏽", true},               // a skin tone alone is shown as a swatch
        {"e1", false},
        {"", false},
        {"👍👍", false},            // two emoji
        {"a👍", false},
        {"👍a", false},
        {"1", false},
        {"1️", false},              // keycap base without the keycap
        {"🇫", false},              // half a flag
        {"🇫🇷🇫", false},
        {"👍\u200D", false},        // joiner at the end
        {"\u200D👍", false},
        {"\uFE0F", false},
        {"\U0001F3F4\U000E0067\U000E0062", false},  // tags without their end
        {"👍 ", false},
        {junk, false},
        {"\xF0\x9F\x91", false},    // a cut sequence
    };
    for (const Case& c : cases) EXPECT_EQ(chat::is_emoji(c.text), c.emoji) << c.text;
}

}  // namespace
