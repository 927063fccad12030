// The request to host the call surface on the desktop.
#pragma once

#include <string>

#include "welm_ui/geometry.h"

namespace chat {

struct FloatingSurfaceRequest {
    std::string title;
    std::string application_id;
    std::string surface_id;
    std::string surface_key;
    welm_ui::Rect rect;
    welm_ui::Size size;
};

}  // namespace chat
