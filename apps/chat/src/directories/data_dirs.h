// Where the chat keeps its data and which directory the attachment picker offers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace chat {

// The inputs of the data-directory rule, read from the environment by chat_data_dir().
struct DataDirEnv {
    std::optional<std::string> welm_chat_data;  // WELM_CHAT_DATA, used as given (even empty)
    std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME
    std::optional<std::string> home;            // the home directory
};

// WELM_CHAT_DATA when set; else the user data directory joined with "welm-chat"; else
// $HOME/.local/share/welm-chat; else none.
std::optional<std::filesystem::path> chat_data_dir();
std::optional<std::filesystem::path> chat_data_dir_for(const DataDirEnv& env);

// The legacy document that persistence migrates: `data_dir` joined with "workspace.automerge".
std::filesystem::path legacy_document_path(const std::filesystem::path& data_dir);

// WELM_CHAT_ATTACH_DIR when set, else "/var/workspace".
std::filesystem::path attachment_root_dir();

// The value of an environment variable, or none when it is unset.
std::optional<std::string> env_var(const char* name);

}  // namespace chat
