// Who the local user is, the names and colours of the others, and what the user may do.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "directories/local_identity.h"
#include "welm_ui/color.h"
#include "welm_ui/context.h"

namespace chat {

struct Identity {
    LocalUser local_user;
    std::vector<std::string> own_ids;
    std::unordered_map<std::string, std::string> display_names;
    std::unordered_map<std::string, welm_ui::Color> user_colors;
    welm_ui::PermissionContext permissions = welm_ui::PermissionContext::permissive();
};

}  // namespace chat
