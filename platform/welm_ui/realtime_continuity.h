// The realtime continuity records under the UI framework's names.
#pragma once

#include "realtime_continuity/realtime_continuity.h"

namespace welm_ui::realtime_continuity {

using ::realtime_continuity::RealtimeControlIntent;
using ::realtime_continuity::RealtimeMediaFacets;

}  // namespace welm_ui::realtime_continuity
