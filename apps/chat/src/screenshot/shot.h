// Screenshot mode: one named scene of the demo world rendered offscreen into a PNG file.
#pragma once

#include <string>
#include <string_view>

#include "app/chat_app.h"
#include "result/result.h"
#include "welm_ui/launch.h"
#include "welm_ui/theme.h"

namespace chat {

// Builds the screenshot application, shows the scene, runs one frame offscreen and publishes
// the PNG atomically; prints "chat: wrote shot to {}" on success.
welm::Expected<void, std::string> render_shot(const welm_ui::launch::ScreenshotRequest& request);

// Changes the app's fields for the scene; a name it does not know shows the default view.
void apply_shot_scenario(ChatApp& app, std::string_view scene);

// The theme of WELM_SHOTS_THEME with the reduced motion of WELM_SHOTS_REDUCE_MOTION.
welm_ui::Theme shot_theme();

}  // namespace chat
