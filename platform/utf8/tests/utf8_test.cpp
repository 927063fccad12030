#include "utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace welm::utf8 {
namespace {

TEST(Utf8, StrictSequencesAndTheirIllFormedParts) {
    const struct {
        std::string text;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"a", 1, true},
        {"\xc3\xa9", 2, true},
        {"\xe2\x9c\x93", 3, true},
        {"\xf0\x9f\x98\x80", 4, true},
        {"\xf4\x8f\xbf\xbf", 4, true},      // U+10FFFF
        {"\xff", 1, false},                 // a byte that starts nothing
        {"\x80", 1, false},                 // a stray continuation byte
        {"\xc0\xaf", 1, false},             // over-long
        {"\xe0\x80\x80", 1, false},         // over-long
        {"\xed\xa0\x80", 1, false},         // a surrogate
        {"\xf4\x90\x80\x80", 1, false},     // beyond U+10FFFF
        {"\xe2\x82", 2, false},             // cut short by the end
        {"\xe2\x82" "b", 2, false},         // cut short by another character
        {"\xf0\x9f\x98", 3, false},
    };
    for (const auto& c : cases) {
        const Sequence s = sequence_at(c.text, 0);
        EXPECT_EQ(s.length, c.length) << c.text;
        EXPECT_EQ(s.valid, c.valid) << c.text;
        EXPECT_EQ(is_valid(c.text), c.valid && c.length == c.text.size()) << c.text;
        EXPECT_FALSE(is_valid("ok " + c.text + "\xff")) << c.text;
    }
    EXPECT_TRUE(is_valid(""));
    EXPECT_TRUE(is_valid(std::string("a\0b", 3)));
}

TEST(Utf8, LossyKeepsValidTextAndReplacesEachIllFormedPartOnce) {
    EXPECT_EQ(lossy(""), "");
    EXPECT_EQ(lossy("caf\xc3\xa9 \xf0\x9f\x98\x80"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(lossy("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(lossy("\xe2\x82" "b"), "\xef\xbf\xbd" "b");          // one for the cut sequence
    EXPECT_EQ(lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");    // over-long: each byte
    EXPECT_EQ(lossy(std::string("\0\xf0\x9f\x98", 4)), std::string("\0\xef\xbf\xbd", 4));
}

TEST(Utf8, StepsAndDecodesValidText) {
    const std::string text = "a\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80";
    std::vector<char32_t> decoded;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) {
        decoded.push_back(decode_at(text, i));
    }
    EXPECT_EQ(decoded, (std::vector<char32_t>{U'a', U'\u00e9', U'\u2713', U'\U0001F600'}));
    // A stray byte, or a sequence cut short by the end, is one byte decoding as itself.
    EXPECT_EQ(sequence_length("\x80", 0), 1u);
    EXPECT_EQ(decode_at("\x80", 0), U'\x80');
    EXPECT_EQ(sequence_length("\xe2\x82", 0), 1u);
    EXPECT_EQ(decode_at("\xe2\x82", 0), U'\xe2');
}

}  // namespace
}  // namespace welm::utf8
