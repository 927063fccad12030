// The user's home and data directories, looked up the way desktop programs do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace user_dirs {

// HOME when it is set and not empty, else the home directory of the user's entry in the password
// database; none when neither gives one.
std::optional<std::string> home_dir();

// The user data directory: `xdg_data_home` (the value of XDG_DATA_HOME) when it is an absolute
// path, else `home` joined with ".local/share"; none when there is neither.
std::optional<std::filesystem::path> data_home_for(const std::optional<std::string>& xdg_data_home,
                                                   const std::optional<std::string>& home);

// data_home_for with XDG_DATA_HOME and home_dir().
std::optional<std::filesystem::path> data_home();

}  // namespace user_dirs
