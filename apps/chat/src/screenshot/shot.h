// Screenshot mode: one named scene of the demo world rendered offscreen into a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_app.h"
#include "result/result.h"
#include "welm_ui/launch.h"
#include "welm_ui/scene.h"
#include "welm_ui/theme.h"

namespace chat {

// The scenes screenshot mode knows.
enum class ShotScene : std::uint8_t {
    Narrow,
    History,
    Compact,
    Starter,
    People,
    ThreadNarrow,
    Collaboration,
    Context,
    MessageMenu,
    Attach,
    AttachLoading,
    AttachError,
    Edit,
    Composer,
    Call,
    Share,
    FloatingCallAttached,
    FloatingCall,
    FloatingCallHover,
    FloatingCallReturning,
    FloatingCallReturned,
};

// The names of the scenes, in the table's order.
std::vector<std::string_view> shot_scene_names();

// The scene of a name, compared exactly; none for a name outside the table.
std::optional<ShotScene> shot_scene_named(std::string_view name);

// Builds the screenshot application, shows the scene, runs one frame offscreen and publishes
// the PNG atomically; prints "chat: wrote shot to {}" on success. The screenshot process's own
// entry: on success it ends the process with status 0 (it returns only in a sanitizer build, whose
// checks run at exit), on failure it returns the error.
welm::Expected<void, std::string> render_shot(const welm_ui::launch::ScreenshotRequest& request);

// render_shot that always returns, for callers that go on after the shot.
welm::Expected<void, std::string> write_shot(const welm_ui::launch::ScreenshotRequest& request);

// One frame of a scene as render_shot paints it, with the application that painted it (its hit
// targets are the frame's).
struct ShotFrame {
    ChatApp app;
    welm_ui::Scene scene;
};
ShotFrame paint_shot(std::string_view scene, welm_ui::launch::WindowSize size,
                     const welm_ui::Theme& theme);

// Changes the app's fields for the scene; a name it does not know shows the default view.
void apply_shot_scenario(ChatApp& app, std::string_view scene);

// After layout: places the call surface for the scenes whose names start with "floating-call".
void stage_floating_call_shot(ChatApp& app, std::string_view scene);

// Once the document is read: opens the context menu of the scenes that show one ("context",
// "msgmenu") on their target, with the items a secondary press there opens in the window.
void open_scene_menu(ChatApp& app, std::string_view scene);

// Asks for every image the frame will show and waits, up to 3 seconds, for the loads to settle.
void wait_for_images(ChatApp& app);

// The theme named by `theme` ("light", "high-contrast", anything else: dark), reduced motion
// when `reduce_motion` is exactly "1", "true" or "yes".
welm_ui::Theme shot_theme_from(const std::optional<std::string>& theme, const std::optional<std::string>& reduce_motion);
// shot_theme_from of WELM_SHOTS_THEME and WELM_SHOTS_REDUCE_MOTION.
welm_ui::Theme shot_theme();

}  // namespace chat
