#include "welm_ui/lazy_library.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string_view>

namespace welm_ui::lazy_library {
namespace {

// The forwarders load SDL2 on their first call and answer as the library does.
TEST(LazyLibrary, ForwardsToTheLibraryLoadedOnTheFirstCall) {
    EXPECT_EQ(std::string_view(SDL_GetPixelFormatName(SDL_PIXELFORMAT_ARGB8888)),
              "SDL_PIXELFORMAT_ARGB8888");
    SDL_Rect rect{};
    EXPECT_EQ(SDL_memset(&rect, 0xff, sizeof rect), &rect);
    EXPECT_EQ(rect.w, -1);
}

// What cannot be found ends the process as the dynamic loader would: status 127 and its message.
TEST(LazyLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessWith127) {
    EXPECT_EXIT(open("libwelm-no-such-library.so.0"), testing::ExitedWithCode(127),
                "cannot load the library libwelm-no-such-library.so.0: .*No such file");
    EXPECT_EXIT(function(open("libSDL2-2.0.so.0"), "SDL_NoSuchFunction"),
                testing::ExitedWithCode(127), "cannot load the function SDL_NoSuchFunction: ");
}

}  // namespace
}  // namespace welm_ui::lazy_library
