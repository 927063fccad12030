// The call stage's geometry: the tiles of a call, their best-fitting grid or the shared screen
// above a strip, the self view and the row of call controls. Pure computations over ChatApp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/chat_app.h"
#include "app/ui_target.h"
#include "welm_ui/geometry.h"

namespace chat {

// One participant shown in the call.
struct CallTile {
    std::string user_id;
    bool speaking = false;
    bool muted = false;
    bool audio_only = false;  // for the local user: the camera is off
    bool sharing = false;
    bool operator==(const CallTile&) const = default;
};

struct CallGridLayout {
    std::vector<welm_ui::Rect> tiles;
};
struct CallScreenShareLayout {
    welm_ui::Rect screen;
    std::vector<welm_ui::Rect> strip;
};
using CallLayout = std::variant<CallGridLayout, CallScreenShareLayout>;

// One button of the control panel.
struct CallControl {
    std::string label;
    bool active = false;
    bool enabled = true;
    bool danger = false;
    UiTarget target;
    welm_ui::Rect rect;
};

struct CallControls {
    welm_ui::Rect panel;
    std::vector<CallControl> controls;
};

// The local user first, then the other participants of the call's channel.
std::vector<CallTile> call_tile_entries(const ChatApp& app);
// The participant whose screen is shown: the local user while sharing, else the first other
// participant that shares.
std::optional<std::string> screen_sharer_id(const ChatApp& app);

welm_ui::Rect call_stage_rect(const ChatApp& app);
welm_ui::Rect call_stage_rect(const welm_ui::Rect& window, double scale, double control_panel_top);

CallLayout layout_call_tiles(const ChatApp& app);
// The layout of `count` tiles (at least 1) in `stage`.
CallLayout layout_call_tiles(const welm_ui::Rect& stage, std::size_t count, bool screen_shared);

// The local user's tile (the self view); without tiles, the screen or the stage.
welm_ui::Rect primary_call_rect(const ChatApp& app);

CallControls call_controls(const ChatApp& app);
CallControls call_controls(const welm_ui::Rect& window, double scale, const CallView& view, bool can_write);

// The stage's title: the call channel's name, or "Call" when the channel is not in the view model.
std::string call_stage_title(const ChatApp& app);
// "{} in the call", with " · You are sharing a screen" or " · {} is sharing a screen" while a
// screen is shown.
std::string call_stage_subtitle(const ChatApp& app);

// Whether the app's permission context allows writing.
bool call_write_allowed(const ChatApp& app);

}  // namespace chat
