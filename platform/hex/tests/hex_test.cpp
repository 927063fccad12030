/*
 * Checks that empty input gives an empty string, that each byte becomes two lower-case digits with
 * the high nibble first, and that appending keeps what the string already held.
 */
#include "hex/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(Hex, TwoLowerCaseDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(welm::hex({}), "");
    const std::array<std::uint8_t, 6> bytes{0x00, 0x0f, 0xf0, 0xab, 0x09, 0xff};
    EXPECT_EQ(welm::hex(bytes), "000ff0ab09ff");
}

TEST(Hex, AppendKeepsWhatIsThere) {
    std::string out = "u_";
    const std::vector<std::uint8_t> bytes{0x12, 0x34};
    welm::append_hex(out, bytes);
    EXPECT_EQ(out, "u_1234");
}

}  // namespace
