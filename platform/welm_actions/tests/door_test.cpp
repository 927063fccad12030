#include "welm_actions/door.h"

#include <gtest/gtest.h>

namespace welm_actions::door {
namespace {

TEST(ActionAddress, EncodesToTheJoinedEscapedForm) {
    EXPECT_EQ((ActionAddress{"chat.channel:c_general", "open"}.encode()),
              "chat.channel:c_general\x1f" "open");
    EXPECT_EQ((ActionAddress{"a%b\x1f" "c", "x%1F"}.encode()), "a%25b%1Fc\x1f" "x%251F");
    EXPECT_EQ((ActionAddress{"", ""}.encode()), "\x1f");
}

TEST(ActionAddress, RoundTrips) {
    const ActionAddress cases[] = {
        {"chat.channel:c_general", "open"},
        {"chat.people", "open"},
        {"chat.reaction:m_1:\xF0\x9F\x91\x8D", "remove"},          // emoji and two colons
        {"chat.reaction:m_1:\xE2\x9D\xA4\xEF\xB8\x8F", "add"},     // emoji with a variation selector
        {"100%", "50%25"},
        {"%1F", "%"},
        {"a\x1f" "b", "\x1f"},
        {"", ""},
        {"chat.workspace:ws_home", ""},
    };
    for (const auto& address : cases) {
        const std::string text = address.encode();
        EXPECT_EQ(ActionAddress::decode(text), address) << text;
    }
}

TEST(ActionAddress, MalformedTextsDecodeToNone) {
    const std::string_view cases[] = {
        "chat.people",                 // no separator
        "",                            // no separator
        "a\x1f" "b\x1f" "c",           // two separators
        "a%\x1f" "b",                  // "%" at the end of a part
        "a%2\x1f" "b",                 // "%" with one digit
        "a%41\x1f" "b",                // "%" with another code
        "a%1f\x1f" "b",                // codes are upper case
        "a\x1f" "b%",                  // ... in either part
        "a\x1f" "%%25",
    };
    for (const auto text : cases) EXPECT_EQ(ActionAddress::decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace welm_actions::door
