// Where the call surface sits: attached inside the window or handed to the desktop.
#pragma once

#include "welm_ui/floating_placement.h"

namespace chat {

using FloatingPlacement = welm_ui::FloatingPlacement;

}  // namespace chat
