#include "welm_ui/avatar.h"

#include <gtest/gtest.h>

namespace {

TEST(AvatarInitials, FirstAndLastWord) {
    struct Case {
        const char* name;
        const char* initials;
    } cases[] = {
        {"Jane Doe", "JD"},
        {"jane middle doe", "JD"},
        {"  kim  ", "K"},
        {"", ""},
        {"   ", ""},
        {"élan x", "ÉX"},
        {"ßen", "SS"},  // the upper-case form of ß is two letters; still at most two characters
        {"ada\tlovelace", "AL"},
        {"你好 世界", "你世"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(welm_ui::Avatar::initials_for_name(c.name), c.initials) << c.name;
    }
}

}  // namespace
