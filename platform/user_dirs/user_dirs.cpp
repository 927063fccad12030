/*
 * Finds the user's home directory from HOME or, failing that, from the password database entry of
 * the real user id. It then derives the data directory from XDG_DATA_HOME or from that home.
 * data_home reads both sources and passes them to data_home_for, which makes the choice on its own
 * so it can also be called with values given directly.
 */
#include "user_dirs/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace user_dirs {
namespace {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> home_dir() {
    if (auto home = env_var("HOME"); home && !home->empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the limit is indeterminate, so any non-positive answer falls back to
    // a 16384-byte buffer.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 and still leave `found` null when the user has no entry, so both are
    // checked, and an empty pw_dir counts as no home.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_home_for(const std::optional<std::string>& xdg_data_home,
                                                   const std::optional<std::string>& home) {
    // Only an absolute XDG_DATA_HOME is used: "/x" is taken as is, while "data" or "" falls
    // through to the home directory.
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
        return std::filesystem::path(*xdg_data_home);
    }
    if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
    return data_home_for(env_var("XDG_DATA_HOME"), home_dir());
}

}  // namespace user_dirs
