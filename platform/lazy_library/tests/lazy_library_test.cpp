#include "lazy_library/lazy_library.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>

// This test does not link zlib: these stand in for it.
namespace {
void* zlib() {
    static void* const library = welm::lazy_library::open("libz.so.1");
    return library;
}
}  // namespace

WELM_LAZY_FORWARD(zlib, zlibVersion, const char*, (void), ())
WELM_LAZY_FORWARD(zlib, crc32, uLong, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len))

namespace welm::lazy_library {
namespace {

// The forwarders load the library on their first call and answer as it does.
TEST(LazyLibrary, ForwardsToTheLibraryLoadedOnTheFirstCall) {
    EXPECT_EQ(std::string_view(zlibVersion()).substr(0, 2),
              std::string_view(ZLIB_VERSION).substr(0, 2));
    const Bytef text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(0, text, sizeof text), 0xCBF43926u);
}

// What cannot be found ends the process as the dynamic loader would: status 127 and its message.
TEST(LazyLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessWith127) {
    EXPECT_EXIT(open("libwelm-no-such-library.so.0"), testing::ExitedWithCode(127),
                "cannot load the library libwelm-no-such-library.so.0: .*No such file");
    EXPECT_EXIT(function(open("libz.so.1"), "no_such_function"), testing::ExitedWithCode(127),
                "cannot load the function no_such_function: ");
}

}  // namespace
}  // namespace welm::lazy_library
