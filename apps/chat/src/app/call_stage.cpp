/*
 * Turns the call view and the synced participants into the scenes the call painter draws, and
 * registers the painted controls as hit targets. call_tile_entries is the source of the tiles: the
 * local user first, from the call view's own flags, then each other participant. The tile count
 * and whether anyone shares a screen decide between layout_call_tiles' grid and screen-share
 * layouts, and primary_call_rect picks the self tile from that layout. call_controls builds the
 * expanded panel's controls and their rectangles, and expanded_call_scene pairs them with CallHit
 * values by position. draw_call_in_frame chooses the expanded or the floating form each frame and
 * appends what the painter returns to app.popups.hit_targets.
 */
#include "app/call_stage.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "app/commands.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "render_call/call_paint.h"

namespace chat {

using welm_ui::Rect;

namespace {

// Compares only the variant alternative, so any hovered target of the same kind counts as this
// one.
bool hovered(const ChatState& app, const UiTarget& target) {
    return app.popups.hovered_target && app.popups.hovered_target->value.index() == target.value.index();
}

bool hovered(const ChatState& app, CallHit hit) {
    return hovered(app, call_hit_target(hit));
}

// Null when the user has no entry or the entry holds no image yet; the pointer is into the map, so
// it is valid only as long as that entry.
const welm_ui::Image* picture_of(const std::map<std::string, PeerPicture>& pictures,
                                 const std::string& user) {
    const auto found = pictures.find(user);
    if (found == pictures.end() || !found->second.image) return nullptr;
    return &*found->second.image;
}

// One scene tile per call tile, in the same order; person stays unset for users the view does not
// know, and the label falls back to the full name when the stored initials are empty.
std::vector<CallSceneTile> scene_tiles(const ChatState& app, const std::vector<CallTile>& tiles) {
    std::vector<CallSceneTile> result;
    result.reserve(tiles.size());
    for (const CallTile& tile : tiles) {
        CallSceneTile& entry = result.emplace_back();
        entry.tile = tile;
        if (const Person* person = lookup_person(app.view, tile.user_id)) {
            entry.person = CallPerson{person->initials.empty() ? person->name : person->initials,
                                      static_cast<std::uint64_t>(person->color_idx),
                                      person_display_name(app, tile.user_id)};
        }
        entry.picture = picture_of(app.media.peer_media.camera_images, tile.user_id);
    }
    return result;
}

CallSelfView self_view(const ChatState& app) {
    CallSelfView view;
    view.rect = app.framework.video_player.bounds();
    if (const std::optional<welm_ui::Image>& picture = app.framework.video_player.picture())
        view.picture = &*picture;
    view.placeholder_rect = floating_call_rect(app);
    // Placeholder corners are rounded to 14 in the expanded form and to 10 in the floating form.
    view.placeholder_radius = app.call.call_view.expanded ? 14.0 : 10.0;
    // The initials of the person's name, as every other avatar of them shows (their stored
    // initials may be older than the name).
    if (const Person* self = lookup_person(app.view, app.identity.local_user.id)) {
        view.avatar_label = self->name;
        view.color_slot = static_cast<std::uint64_t>(self->color_idx);
    }
    return view;
}

// The share control's label: the table's name of the command in the view's state.
std::string_view share_screen_label(bool sharing) {
    return command_spec(Command::ShareScreen).resource_name(sharing).label;
}

void push_call_targets(std::vector<HitTarget>& into, const std::vector<CallHitTarget>& targets) {
    for (const CallHitTarget& target : targets)
        push_hit_target(into, target.rect, call_hit_target(target.hit));
}

}  // namespace

UiTarget call_hit_target(CallHit hit) {
    switch (hit) {
        case CallHit::DragHandle:
            return UiTargets::CallDragHandle{};
        case CallHit::ParticipantsToggle:
            return UiTargets::CallParticipantsToggle{};
        case CallHit::Mute:
            return UiTargets::CallMute{};
        case CallHit::Deafen:
            return UiTargets::CallDeafen{};
        case CallHit::AudioOnly:
            return UiTargets::CallAudioOnly{};
        case CallHit::ShareScreen:
            return UiTargets::CallShareScreen{};
        case CallHit::Expand:
            return UiTargets::CallExpand{};
        case CallHit::Leave:
            return UiTargets::CallLeave{};
    }
    // Reached only for a value outside the enumerators, which then maps to Leave.
    return UiTargets::CallLeave{};
}

// The local user comes first, built from the call view, and counts as talking whenever not muted;
// their own participant entry is skipped so they are not counted twice. For the others, a muted
// participant is never shown as talking. With two other participants in the call, the result has
// three tiles.
std::vector<CallTile> call_tile_entries(const ChatState& app) {
    const CallView& view = app.call.call_view;
    std::vector<CallTile> tiles;
    tiles.push_back(
        {app.identity.local_user.id, !view.muted, view.muted, view.camera_off, view.sharing_screen});
    for (const CallParticipant& p : voice_participants(app.view, view.call_channel)) {
        if (p.user == app.identity.local_user.id) continue;
        tiles.push_back({p.user, p.talking && !p.muted, p.muted, p.audio_only, p.sharing});
    }
    return tiles;
}

std::size_t call_tile_count(const ChatState& app) {
    return call_tile_entries(app).size();
}

// The local share takes precedence over any other; otherwise the first other participant marked as
// sharing, in voice_participants order.
std::optional<std::string> screen_sharer_id(const ChatState& app) {
    if (app.call.call_view.sharing_screen) return app.identity.local_user.id;
    for (const CallParticipant& p : voice_participants(app.view, app.call.call_view.call_channel)) {
        if (p.sharing && p.user != app.identity.local_user.id) return p.user;
    }
    return std::nullopt;
}

// The stage is bounded by the controls panel's top, so its size depends on call_controls' layout.
Rect call_stage_rect(const ChatState& app) {
    return call_stage_rect(app.layout.window_rect, app.layout.text_scale, call_controls(app).panel.top);
}

CallLayout layout_call_tiles(const ChatState& app) {
    return layout_call_tiles(call_stage_rect(app), call_tile_entries(app).size(),
                             screen_sharer_id(app).has_value());
}

// In a grid, the first tile, or the whole stage when the grid has none; in a share layout, the
// first strip tile, or the shared screen when the strip is empty.
Rect primary_call_rect(const ChatState& app) {
    const CallLayout layout = layout_call_tiles(app);
    if (const auto* grid = std::get_if<CallGridLayout>(&layout)) {
        return grid->tiles.empty() ? call_stage_rect(app) : grid->tiles.front();
    }
    const auto& share = std::get<CallScreenShareLayout>(layout);
    return share.strip.empty() ? share.screen : share.strip.front();
}

std::string call_stage_title(const ChatState& app) {
    const Channel* channel = lookup_channel(app.view, app.call.call_view.call_channel);
    return channel ? channel->name : std::string("Call");
}

// For example, three tiles with another participant sharing read "3 in the call", a separator,
// then "{name} is sharing a screen".
std::string call_stage_subtitle(const ChatState& app) {
    std::string subtitle = std::to_string(call_tile_entries(app).size()) + " in the call";
    if (const std::optional<std::string> sharer = screen_sharer_id(app)) {
        subtitle += " \xC2\xB7 ";
        subtitle += *sharer == app.identity.local_user.id ? std::string("You are")
                                                 : person_display_name(app, *sharer) + " is";
        subtitle += " sharing a screen";
    }
    return subtitle;
}

CallControls call_controls(const Rect& w, double s, const CallView& view, bool can_write) {
    CallControls result;
    // Mute, deafen, audio-only and share follow can_write; Collapse and Leave stay enabled without
    // it, and only Leave is marked as danger.
    result.controls = {
        {view.muted ? "Unmute" : "Mute",
         view.muted,
         can_write,
         false,
         UiTarget{UiTargets::CallMute{}},
         {}},
        {view.deafened ? "Undeafen" : "Deafen",
         view.deafened,
         can_write,
         false,
         UiTarget{UiTargets::CallDeafen{}},
         {}},
        {"Audio only", view.camera_off, can_write, false, UiTarget{UiTargets::CallAudioOnly{}}, {}},
        {std::string(share_screen_label(view.sharing_screen)), view.sharing_screen, can_write, false,
         UiTarget{UiTargets::CallShareScreen{}}, {}},
        {"Collapse", false, true, false, UiTarget{UiTargets::CallExpand{}}, {}},
        {"Leave", false, true, true, UiTarget{UiTargets::CallLeave{}}, {}},
    };
    std::vector<std::string_view> labels;
    for (const CallControl& control : result.controls) labels.push_back(control.label);
    // layout_call_controls gets the labels in control order, and its buttons are read back by the
    // same index, one per control.
    CallControlsGeometry geometry = layout_call_controls(w, s, labels);
    result.panel = geometry.panel;
    for (std::size_t i = 0; i < result.controls.size(); ++i)
        result.controls[i].rect = geometry.buttons[i];
    return result;
}

// Write permission is read from the identity on each call, so losing it disables the four call
// controls on the next frame.
CallControls call_controls(const ChatState& app) {
    return call_controls(app.layout.window_rect, app.layout.text_scale, app.call.call_view,
                         check_write_permission(app.identity));
}

ExpandedCallScene expanded_call_scene(const ChatState& app) {
    ExpandedCallScene scene;
    scene.window = app.layout.window_rect;
    scene.scale = app.layout.text_scale;
    scene.line_scale = line_scale(app.layout);
    scene.title = call_stage_title(app);
    scene.subtitle = call_stage_subtitle(app);
    scene.self_muted = app.call.call_view.muted;
    scene.layout = layout_call_tiles(app);
    scene.tiles = scene_tiles(app, call_tile_entries(app));
    // The share description is added only in the screen-share layout, and only when a sharer
    // exists.
    if (std::holds_alternative<CallScreenShareLayout>(scene.layout)) {
        if (const std::optional<std::string> sharer = screen_sharer_id(app)) {
            scene.share =
                CallSceneShare{picture_of(app.media.peer_media.screen_images, *sharer),
                               *sharer == app.identity.local_user.id, person_display_name(app, *sharer)};
        }
    }
    scene.self_view = self_view(app);
    scene.self_rect = primary_call_rect(app);
    const CallControls controls = call_controls(app);
    scene.panel = controls.panel;
    // In the order call_controls makes them.
    constexpr CallHit kHits[] = {CallHit::Mute,        CallHit::Deafen, CallHit::AudioOnly,
                                 CallHit::ShareScreen, CallHit::Expand, CallHit::Leave};
    // Bounded by both lengths, so a control without a matching CallHit is left out of the scene.
    for (std::size_t i = 0; i < controls.controls.size() && i < std::size(kHits); ++i) {
        const CallControl& control = controls.controls[i];
        scene.controls.push_back({control.label, control.enabled, hovered(app, control.target),
                                  control.active, control.danger, kHits[i], control.rect});
    }
    return scene;
}

FloatingCallScene floating_call_scene(const ChatState& app) {
    const CallView& view = app.call.call_view;
    FloatingCallScene scene;
    scene.frame = floating_call_frame_rect(app);
    scene.presentation = view.placement.presentation_transform(scene.frame);
    scene.title = call_stage_title(app);
    // Counted from the channel's participants but at least 1, so an empty participant list still
    // reads as one member.
    scene.members = std::max<std::size_t>(voice_participants(app.view, view.call_channel).size(), 1);
    scene.video = floating_call_rect(app);
    scene.self_view = self_view(app);
    scene.muted = view.muted;
    scene.stop_message = app.media.media_stop_message;
    scene.tiles = scene_tiles(app, call_tile_entries(app));
    scene.participant_line =
        floating_participant_line(scene.tiles.size(), scene.members, view.participants_shown);
    scene.participants_openness = app.call.participants_panel.value;
    // The floating form has five buttons and no audio-only one.
    scene.buttons = {
        {view.muted ? "Unmute" : "Mute", view.muted ? "\xF0\x9F\x94\x87" : "\xF0\x9F\x8E\xA4",
         view.muted, false, hovered(app, CallHit::Mute), CallHit::Mute},
        {view.deafened ? "Undeafen" : "Deafen",
         view.deafened ? "\xF0\x9F\x94\x95" : "\xF0\x9F\x8E\xA7", view.deafened, false,
         hovered(app, CallHit::Deafen), CallHit::Deafen},
        // The floating call's buttons are narrow: a short word, or the glyph.
        {view.sharing_screen ? "Unshare" : "Share", "\xF0\x9F\x96\xA5", view.sharing_screen, false,
         hovered(app, CallHit::ShareScreen), CallHit::ShareScreen},
        {"Expand", "\xE2\xA4\xA2", false, false, hovered(app, CallHit::Expand), CallHit::Expand},
        {"Leave", "\xE2\x9C\x95", false, true, hovered(app, CallHit::Leave), CallHit::Leave},
    };
    return scene;
}

void draw_floating_call(const ChatState& app, const PaintContext& paint,
                        std::vector<HitTarget>& targets) {
    // The painter returns the targets it drew; they are appended after those already in the list.
    push_call_targets(targets, draw_floating_call(paint, floating_call_scene(app)));
}

void draw_call_in_frame(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    (void)context;
    const CallView& view = app.call.call_view;
    // The expanded form replaces the floating one entirely and returns before the floating one is
    // considered.
    if (view.call_active && view.expanded) {
        push_call_targets(app.popups.hit_targets, draw_expanded_call(paint, expanded_call_scene(app)));
        return;
    }
    // Above text scale 1.25, or when the placement is desktop hosted, nothing is drawn here and no
    // call targets are added.
    if (view.call_active && app.layout.text_scale <= 1.25f && !view.placement.desktop_hosted()) {
        draw_floating_call(app, paint, app.popups.hit_targets);
    }
}

}  // namespace chat
