// The request to host the call surface on the desktop.
#pragma once

#include "welm_ui/floating_surface.h"

namespace chat {

using FloatingSurfaceRequest = welm_ui::floating_surface::FloatingSurfaceRequest;

}  // namespace chat
