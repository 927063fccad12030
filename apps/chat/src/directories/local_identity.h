// Who the local user is: id, display name, initials and colour slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace chat {

struct LocalUser {
    std::string id;
    std::string name;
    std::string initials;
    std::uint64_t color_idx = 0;  // 0 to 7

    bool operator==(const LocalUser&) const = default;
};

// The local user of this process, from the runtime identity, else the id kept in "peer-id" in
// the data directory (written when missing), else an id derived from the login and host names.
LocalUser load_local_identity();
// The same, reading the host name from `hostname_file` instead of "/etc/hostname".
LocalUser load_local_identity_with(const std::filesystem::path& hostname_file);

// The user before the identity is known, and in screenshot mode: "u_me", "You", "WD", 0.
LocalUser default_local_user();

// The login name (USER, else USERNAME) made into a display name: "jane.doe" gives "Jane Doe";
// "You" when there is nothing to show.
std::string local_user_display_name();
std::string display_name_from_login(std::string_view login);

// Avatar initials of a name; "Y" when the name has none.
std::string avatar_initials(std::string_view name);

// 64-bit FNV-1a.
std::uint64_t fnv1a64(std::string_view bytes);
// The colour slot of a name or id: the lowest three bits of its FNV-1a hash.
std::uint64_t name_color_slot(std::string_view bytes);

}  // namespace chat
