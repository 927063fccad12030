#include "welm_actions/door.h"

#include <gtest/gtest.h>

#include <string>

namespace welm_actions::door {
namespace {

const std::string kUs = "\x1f";  // the separator, U+001F

TEST(ActionAddress, EncodesToTheJoinedEscapedForm) {
    EXPECT_EQ((ActionAddress{"chat.channel:c_general", "open"}.encode()),
              "chat.channel:c_general" + kUs + "open");
    EXPECT_EQ((ActionAddress{"a%b" + kUs + "c", "x%1F"}.encode()), "a%25b%1Fc" + kUs + "x%251F");
    EXPECT_EQ((ActionAddress{"", ""}.encode()), kUs);
}

TEST(ActionAddress, RoundTrips) {
    const ActionAddress cases[] = {
        {"chat.channel:c_general", "open"},
        {"chat.people", "open"},
        {"chat.reaction:m_1:\xF0\x9F\x91\x8D", "remove"},       // emoji and two colons
        {"chat.reaction:m_1:\xE2\x9D\xA4\xEF\xB8\x8F", "add"},  // emoji with a variation selector
        {"100%", "50%25"},
        {"%1F", "%"},
        {"a" + kUs + "b", kUs},
        {"", ""},
        {"chat.workspace:ws_home", ""},
    };
    for (const auto& address : cases) {
        const std::string text = address.encode();
        EXPECT_EQ(ActionAddress::decode(text), address) << text;
    }
}

TEST(ActionAddress, MalformedTextsDecodeToNone) {
    const std::string cases[] = {
        "chat.people",                // no separator
        "",                           // no separator
        "a" + kUs + "b" + kUs + "c",  // two separators
        "a%" + kUs + "b",             // "%" at the end of a part
        "a%2" + kUs + "b",            // "%" with one digit
        "a%41" + kUs + "b",           // "%" with another code
        "a%1f" + kUs + "b",           // codes are upper case
        "a" + kUs + "b%",             // ... in either part
        "a" + kUs + "%%25",
    };
    for (const auto& text : cases) EXPECT_EQ(ActionAddress::decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace welm_actions::door
