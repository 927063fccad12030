/*
 * Resolves the chat's data directory and the attachment root from environment variables, with
 * chat_data_dir_for holding the rule so tests can pass the inputs directly.
 */
#include "directories/data_dirs.h"

#include <cstdlib>

#include "user_dirs/user_dirs.h"

namespace chat {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> chat_data_dir_for(const DataDirEnv& env) {
    // Taken as given, so an empty value yields an empty path rather than falling through to the
    // next source.
    if (env.welm_chat_data) return std::filesystem::path(*env.welm_chat_data);
    if (auto data_home = user_dirs::data_home_for(env.xdg_data_home, env.home)) {
        return *data_home / "welm-chat";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> chat_data_dir() {
    return chat_data_dir_for({env_var("WELM_CHAT_DATA"), env_var("XDG_DATA_HOME"),
                              user_dirs::home_dir()});
}

std::filesystem::path legacy_document_path(const std::filesystem::path& data_dir) {
    return data_dir / "workspace.automerge";
}

std::filesystem::path attachment_root_dir() {
    if (auto dir = env_var("WELM_CHAT_ATTACH_DIR")) return std::filesystem::path(*dir);
    // A variable that is set but empty yields an empty path, not this default.
    return "/var/workspace";
}

}  // namespace chat
