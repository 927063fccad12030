// The call in the window: the scenes of the expanded stage and of the floating call surface,
// read from the window's state and painted by render_call/, with the stage's geometry, its
// controls and the floating surface's place on the desktop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/chat_state.h"
#include "app/ui_target.h"
#include "paint/paint.h"
#include "render_call/call_scene.h"
#include "render_call/call_stage_layout.h"
#include "render_call/floating_call_view.h"
#include "welm_ui/floating_surface.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"

namespace chat {

// One button of the stage's control panel.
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

// The window's target for a pressed part of a call view.
UiTarget call_hit_target(CallHit hit);

// The local user first, then the other participants of the call's channel.
std::vector<CallTile> call_tile_entries(const ChatState& app);
// How many tiles the call shows (the local user and every other participant).
std::size_t call_tile_count(const ChatState& app);
// The participant whose screen is shown: the local user while sharing, else the first other
// participant that shares.
std::optional<std::string> screen_sharer_id(const ChatState& app);

welm_ui::Rect call_stage_rect(const ChatState& app);
CallLayout layout_call_tiles(const ChatState& app);
// The local user's tile (the self view); without tiles, the screen or the stage.
welm_ui::Rect primary_call_rect(const ChatState& app);

CallControls call_controls(const ChatState& app);
CallControls call_controls(const welm_ui::Rect& window, double scale, const CallView& view,
                           bool can_write);

// The stage's title: the call channel's name, or "Call" when the channel is not in the view model.
std::string call_stage_title(const ChatState& app);
// "{} in the call", with " · You are sharing a screen" or " · {} is sharing a screen" while a
// screen is shown.
std::string call_stage_subtitle(const ChatState& app);

// What the expanded stage and the floating surface show now.
ExpandedCallScene expanded_call_scene(const ChatState& app);
FloatingCallScene floating_call_scene(const ChatState& app);

// The call view of the frame: the expanded stage over the whole window, or the in-window floating
// call surface. Nothing outside a call.
void draw_call_in_frame(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context);

// ---- the floating call surface ----

// The video rectangle with 40 px of header above it, 12 px at the sides and the panel below.
welm_ui::Rect floating_call_frame_rect(const ChatState& app);

// The request for a desktop surface showing the call: none without an active call. The size is
// that of `bounds`.
std::optional<FloatingSurfaceRequest> floating_call_surface_request(const CallView& view,
                                                                    const welm_ui::Rect& rect,
                                                                    const welm_ui::Rect& bounds);

// A call is active, its view is not expanded and the surface lives on the desktop.
bool floating_call_on_desktop(const CallViewAndHost& call);

// The one entry of the desktop-hosted surface, else none.
std::vector<welm_ui::floating_surface::FloatingSurfaceBounds> floating_call_bounds(
    const ChatState& app);

// Applies a host event about the call surface; events about other surfaces change nothing.
void handle_floating_call_event(ChatState& app,
                                const welm_ui::floating_surface::FloatingSurfaceEvent& event);

// Paints the surface and pushes its targets to `targets`.
void draw_floating_call(const ChatState& app, const PaintContext& paint,
                        std::vector<HitTarget>& targets);

}  // namespace chat
