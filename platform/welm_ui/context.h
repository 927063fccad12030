// The host's permission and presence contexts that a frame is drawn with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welm_ui/color.h"

namespace welm_ui {

enum class AccessRequest : std::uint8_t { Read, Write };

// What the host allows the application to do. Copyable.
class PermissionContext {
public:
    // Allows everything.
    static PermissionContext permissive() { return PermissionContext(true); }
    // Allows reads and refuses writes.
    static PermissionContext read_only() { return PermissionContext(false); }

    bool check(AccessRequest request) const { return request == AccessRequest::Read || allow_write_; }
    bool operator==(const PermissionContext&) const = default;

private:
    explicit PermissionContext(bool allow_write) : allow_write_(allow_write) {}
    bool allow_write_ = true;
};

namespace presence {
// The colour the layer gives a person: a palette colour of the dark theme chosen by the FNV-1a
// 64 hash of the id's bytes (slot = hash & 7).
Color user_color(std::string_view person_id);
}  // namespace presence

// Who is present, as the host knows it.
class PresenceCtx {
public:
    static PresenceCtx empty() { return {}; }

    // The local user's id when the host knows it.
    std::optional<std::string> local_user_id;
    // The local user's display name when the host knows it.
    std::optional<std::string> local_name;
    // Listed people: (id, display name).
    std::vector<std::pair<std::string, std::string>> people;

    const std::optional<std::string>& self_name() const { return local_name; }
    Color color_for(std::string_view person_id) const { return presence::user_color(person_id); }
};

}  // namespace welm_ui
