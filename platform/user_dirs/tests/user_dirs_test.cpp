/*
 * Tests how the data home is chosen from given XDG_DATA_HOME and HOME values, and how home_dir
 * uses HOME with the password database as fallback. HOME is restored afterwards.
 */
#include "user_dirs/user_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace user_dirs {
namespace {

namespace fs = std::filesystem;

TEST(DataHome, AnAbsoluteXdgDataHomeElseUnderHome) {
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/data/kim", "/home/kim", fs::path("/data/kim")},
        {"relative/dir", "/home/kim", fs::path("/home/kim/.local/share")},
        {"", "/home/kim", fs::path("/home/kim/.local/share")},
        {std::nullopt, "/home/kim", fs::path("/home/kim/.local/share")},
        {"/data/kim", std::nullopt, fs::path("/data/kim")},
        {std::nullopt, "", std::nullopt},
        {"relative/dir", std::nullopt, std::nullopt},
    };
    // A relative or empty XDG value is ignored in favour of HOME's .local/share; when neither
    // value is usable, the result is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(data_home_for(c.xdg, c.home), c.expected)
            << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

TEST(HomeDir, HomeElseThePasswordDatabase) {
    const char* saved = std::getenv("HOME");
    const std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;

    ::setenv("HOME", "/home/kim", 1);
    EXPECT_EQ(home_dir(), "/home/kim");

    // The expected fallback is read from the password database here, so the test holds on any
    // machine.
    const passwd* entry = ::getpwuid(::getuid());
    const std::optional<std::string> from_passwd =
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0'
            ? std::optional<std::string>(entry->pw_dir)
            : std::nullopt;
    ::setenv("HOME", "", 1);
    // An empty HOME and an unset one both fall back the same way.
    EXPECT_EQ(home_dir(), from_passwd);
    ::unsetenv("HOME");
    EXPECT_EQ(home_dir(), from_passwd);

    // If HOME was unset at the start it stays unset, since it was removed above.
    if (home) {
        ::setenv("HOME", home->c_str(), 1);
    }
}

}  // namespace
}  // namespace user_dirs
