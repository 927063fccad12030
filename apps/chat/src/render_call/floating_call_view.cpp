#include "render_call/floating_call_view.h"

#include <algorithm>
#include <cmath>

#include "app/view_model.h"
#include "app/window_layout.h"
#include "render_call/call_paint.h"
#include "render_call/call_stage_layout.h"
#include "welm_ui/surface.h"

namespace chat {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;
namespace fs = welm_ui::floating_surface;

std::string call_surface_key(std::string_view channel) { return "chat-call:" + std::string(channel); }
std::string call_surface_id(std::string_view channel) { return "active-call:" + std::string(channel); }

Rect floating_call_frame_rect(const ChatApp& app) {
    const Rect r = floating_call_rect(app);
    return {r.left - 12.0, r.top - 40.0, r.right + 12.0, r.bottom + call_panel_height(app)};
}

std::optional<FloatingSurfaceRequest> floating_call_surface_request(const CallView& view, const Rect& rect,
                                                                    const Rect& bounds) {
    if (!view.call_active) return std::nullopt;
    FloatingSurfaceRequest request;
    request.title = "Active call";
    request.application_id = "so.welm.chat";
    request.surface_id = call_surface_id(view.call_channel);
    request.surface_key = call_surface_key(view.call_channel);
    request.rect = rect;
    request.size = {bounds.width(), bounds.height()};
    return request;
}

bool floating_call_on_desktop(const ChatApp& app) {
    return app.call_view.call_active && !app.call_view.expanded && app.call_view.placement.desktop_hosted();
}

std::vector<fs::FloatingSurfaceBounds> floating_call_bounds(const ChatApp& app) {
    if (!floating_call_on_desktop(app)) return {};
    return {{call_surface_key(app.call_view.call_channel), floating_call_rect(app),
             floating_call_frame_rect(app).inflated(8.0), app.call_view.placement.handoff_animating}};
}

void handle_floating_call_event(ChatApp& app, const fs::FloatingSurfaceEvent& event) {
    if (!app.call_view.call_active || event.key != call_surface_key(app.call_view.call_channel)) return;
    FloatingPlacement& placement = app.call_view.placement;
    switch (event.kind) {
        case fs::FloatingSurfaceEvent::Kind::Placed: {
            const std::optional<Rect> rect = fs::protocol_rect(event.rect);
            if (!rect) return;
            const bool sized = event.size.width > 0.0 && event.size.height > 0.0;
            placement.detach_to_desktop(
                sized ? Rect::from_xywh(rect->left, rect->top, event.size.width, event.size.height) : *rect);
            placement.host_surface = true;
            if (!placement.handoff_to_app) {
                placement.handoff_animating = false;
                placement.handoff_drag_id.reset();
            }
            return;
        }
        case fs::FloatingSurfaceEvent::Kind::GivenUp:
            if (!fs::protocol_rect(event.rect) || !placement.detached) return;
            placement.handoff_animating = true;
            placement.handoff_to_app = true;
            placement.handoff_started = std::chrono::steady_clock::now();
            return;
        case fs::FloatingSurfaceEvent::Kind::AdoptionConfirmed:
            placement.confirm_app_adoption(app.window_rect);
            return;
        case fs::FloatingSurfaceEvent::Kind::ReattachRequested:
        case fs::FloatingSurfaceEvent::Kind::ReattachRequestedByUser:
            placement.reattach_to_app(app.window_rect, surface_host_rect(app));
            return;
    }
}

std::string floating_participant_line(std::size_t tiles, std::size_t members, bool participants_shown) {
    const bool open = participants_shown && tiles < 13;
    return std::string(open ? "\xE2\x96\xBE" : "\xE2\x96\xB8") + " " + std::to_string(tiles) + " in call \xC2\xB7 " +
           (members < 4 ? "peer-to-peer" : "host relay");
}

namespace {

bool hovered(const ChatApp& app, const UiTarget& target) {
    return app.hovered_target && app.hovered_target->value.index() == target.value.index();
}

struct FloatingButton {
    std::string_view label;
    std::string_view glyph;
    bool active = false;
    bool danger = false;
    UiTarget target;
};

}  // namespace

void draw_floating_call(const ChatApp& app, const PaintContext& base, std::vector<HitTarget>& targets) {
    const welm_ui::Theme& theme = base.theme;
    const CallView& view = app.call_view;
    const Rect frame = floating_call_frame_rect(app);
    const PaintContext paint{base.scene, base.transform.multiplied(view.placement.presentation_transform(frame)),
                             base.text, base.theme};

    // Shadow, body and border.
    paint.scene.fill(welm_ui::surface::soft_outline(frame.inflated(6.0)), Color::rgb8(0, 0, 0, 70), paint.transform);
    paint.scene.fill(welm_ui::surface::soft_outline(frame), theme.surface, paint.transform);
    paint.scene.stroke(welm_ui::surface::soft_outline(frame), welm_ui::StrokeStyle{1.0},
                       Colors::hairline_on(theme.surface, 38), paint.transform);

    // Header.
    const Rect header{frame.left, frame.top, frame.right, frame.top + 30.0};
    welm_ui::surface::floating_drag_grip(paint.scene, paint.transform, header, Colors::hairline_on(theme.surface, 90));
    const Channel* channel = lookup_channel(app, view.call_channel);
    const std::string title = channel ? channel->name : std::string("Call");
    paint.draw_text(paint.fit_text(title, 13.0f, frame.right - 66.0 - (frame.left + 16.0)), theme.primary_text,
                    13.0f, frame.left + 16.0, frame.top + 10.0);
    paint.fill_circle(frame.right - 58.0, frame.top + 17.0, 3.5, theme.accent);
    const std::size_t members = std::max<std::size_t>(voice_participants(app, view.call_channel).size(), 1);
    const std::string count = std::to_string(members);
    const welm_ui::TextSize count_size = paint.text.measure(count, 11.5f);
    paint.draw_text(count, theme.secondary_text, 11.5f, frame.right - 48.0, frame.top + 17.0 - count_size.height / 2.0);
    push_hit_target(targets, header, UiTargets::CallDragHandle{});

    // Self view.
    const Rect video = floating_call_rect(app);
    if (app.video_player.has_media()) {
        app.video_player.paint(paint.scene, paint.transform, 10.0);
    } else {
        draw_camera_off_tile(app, paint);
    }
    if (view.muted) {
        paint.stroke_rounded_rect(video, Colors::hairline_on(theme.surface, 51), 10.0, 1.0);
    } else {
        paint.stroke_rounded_rect(video, theme.accent, 10.0, 2.5);
    }
    draw_mic_badge(paint, video, view.muted, "You");
    if (app.media_stop_message && !app.media_stop_message->empty()) {
        paint.draw_text(paint.fit_text(*app.media_stop_message, 10.0f, video.width() - 20.0), theme.danger, 10.0f,
                        video.left + 10.0, video.top + 10.0);
    }

    // Participant line.
    const std::vector<CallTile> tiles = call_tile_entries(app);
    const double line = video.bottom + 10.0;
    const std::string text = floating_participant_line(tiles.size(), members, view.participants_shown);
    const welm_ui::TextSize text_size = paint.text.measure(text, 11.0f);
    paint.draw_text(text, theme.secondary_text, 11.0f, frame.left + 14.0, line + 11.0 - text_size.height / 2.0);
    push_hit_target(targets, {frame.left + 12.0, line, frame.right - 12.0, line + 22.0},
                    UiTargets::CallParticipantsToggle{});

    // Participants list.
    const double t = std::clamp(app.participants_panel.value, 0.0, 1.0);
    if (tiles.size() >= 2 && t > 0.001) {
        const Rect clip{frame.left, line + 22.0, frame.right, frame.bottom - 34.0};
        paint.scene.push_layer(welm_ui::BlendMode::Normal, static_cast<float>(t * t * (3.0 - 2.0 * t)), clip,
                               paint.transform);
        const std::size_t columns =
            static_cast<std::size_t>(std::max(std::floor((frame.width() - 28.0) / 42.0), 1.0));
        for (std::size_t i = 1; i < tiles.size(); ++i) {
            const CallTile& tile = tiles[i];
            const Person* person = lookup_person(app, tile.user_id);
            if (!person) continue;
            const std::size_t cell = i - 1;
            const double cx = frame.left + 29.0 + static_cast<double>(cell % columns) * 42.0;
            const double cy = line + 41.0 + static_cast<double>(cell / columns) * 42.0;
            paint.draw_avatar(person->initials.empty() ? person->name : person->initials,
                              static_cast<std::uint64_t>(person->color_idx), std::nullopt, cx, cy, 15.0);
            if (tile.speaking) paint.stroke_circle(cx, cy, 18.0, 2.0, theme.accent);
            if (tile.muted) {
                paint.fill_circle(cx + 10.8, cy + 10.8, 6.5, theme.danger);
            } else if (tile.audio_only) {
                paint.fill_circle(cx + 10.8, cy + 10.8, 6.5, theme.audio_only);
            }
        }
        paint.scene.pop_layer();
    }

    // Buttons.
    std::vector<FloatingButton> buttons{
        {view.muted ? "Unmute" : "Mute", view.muted ? "\xF0\x9F\x94\x87" : "\xF0\x9F\x8E\xA4", view.muted, false,
         UiTargets::CallMute{}},
        {view.deafened ? "Undeafen" : "Deafen", view.deafened ? "\xF0\x9F\x94\x95" : "\xF0\x9F\x8E\xA7",
         view.deafened, false, UiTargets::CallDeafen{}},
        {"Expand", "\xE2\xA4\xA2", false, false, UiTargets::CallExpand{}},
        {"Leave", "\xE2\x9C\x95", false, true, UiTargets::CallLeave{}},
    };
    if (frame.width() < 300.0) buttons.erase(buttons.begin() + 2);
    const double n = static_cast<double>(buttons.size());
    const double width = std::max((frame.width() - 24.0 - 6.0 * (n - 1.0)) / n, 24.0);
    const double top = frame.bottom - 34.0;
    double x = frame.left + 12.0;
    for (const FloatingButton& button : buttons) {
        const Rect rect{x, top, x + width, top + 28.0};
        draw_call_controls(paint, rect, width >= 58.0 ? button.label : button.glyph,
                           {true, hovered(app, button.target), button.active, button.danger});
        push_hit_target(targets, rect, button.target);
        x += width + 6.0;
    }
}

}  // namespace chat
