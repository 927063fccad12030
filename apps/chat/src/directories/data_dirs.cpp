#include "directories/data_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace chat {
namespace {

std::optional<std::string> home_dir() {
    if (auto home = env_var("HOME"); home && !home->empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> chat_data_dir_for(const DataDirEnv& env) {
    if (env.welm_chat_data) return std::filesystem::path(*env.welm_chat_data);
    // The user data directory: XDG_DATA_HOME when it is an absolute path, else under home.
    if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/') {
        return std::filesystem::path(*env.xdg_data_home) / "welm-chat";
    }
    if (env.home && !env.home->empty()) {
        return std::filesystem::path(*env.home) / ".local/share" / "welm-chat";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> chat_data_dir() {
    return chat_data_dir_for({env_var("WELM_CHAT_DATA"), env_var("XDG_DATA_HOME"), home_dir()});
}

std::filesystem::path legacy_document_path(const std::filesystem::path& data_dir) {
    return data_dir / "workspace.automerge";
}

std::filesystem::path attachment_root_dir() {
    if (auto dir = env_var("WELM_CHAT_ATTACH_DIR")) return std::filesystem::path(*dir);
    return "/var/workspace";
}

}  // namespace chat
