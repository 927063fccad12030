#include "app/call_stage.h"

#include <algorithm>
#include <string>
#include <variant>

#include "app/view_model.h"
#include "app/window_layout.h"
#include "render_call/call_paint.h"
#include "render_call/call_stage_layout.h"
#include "render_call/floating_call_view.h"
#include "welm_ui/scene.h"

namespace chat {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;

namespace {

// Draws `text` centred horizontally on `cx` with its top at `top`.
void draw_centred_at(const PaintContext& paint, std::string_view text, Color color, std::uint8_t weight, float size,
                     double cx, double top) {
    const welm_ui::TextSize measured = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, cx - measured.width / 2.0, top);
}

struct Outline {
    Color color;
    double width = 1.0;
};

void draw_remote_tiles(const ChatApp& app, const PaintContext& paint, const std::vector<Rect>& rects,
                       const std::vector<CallTile>& tiles) {
    const std::size_t count = std::min(rects.size(), tiles.size());
    for (std::size_t i = 1; i < count; ++i) draw_video_tile(app, paint, rects[i], tiles[i]);
}

// The monitor placeholder and its two lines while the shared screen has not arrived.
void draw_screen_placeholder(const ChatApp& app, const PaintContext& paint, const Rect& screen,
                             const std::string& sharer, bool own) {
    const welm_ui::Theme& theme = paint.theme;
    paint.fill_rounded_rect(screen, theme.popup_surface, 16.0);
    const double inset = std::min(0.14 * std::min(screen.width(), screen.height()), 90.0);
    const Rect card{screen.left + inset, screen.top + inset, screen.right - inset, screen.bottom - inset};
    paint.fill_rounded_rect(card, Colors::lift(theme, 0.35), 16.0);
    paint.stroke_rounded_rect(card, Colors::hairline_on(theme.panel_surface, 26), 16.0, 1.0);
    const double cx = (card.left + card.right) / 2.0;
    const double cy = (card.top + card.bottom) / 2.0;
    const double s = std::clamp(0.2 * card.height(), 44.0, 120.0);
    const Rect monitor{cx - s / 2.0, cy - 0.62 * s, cx + s / 2.0, cy};
    paint.fill_rounded_rect(monitor, theme.placeholder, 8.0);
    paint.stroke_rounded_rect(monitor, theme.accent, 8.0, 2.0);
    const Rect neck{cx - 0.06 * s, cy, cx + 0.06 * s, cy + 0.0992 * s};
    paint.fill_rounded_rect(neck, theme.placeholder, 2.0);
    const Rect foot{cx - 0.22 * s, neck.bottom, cx + 0.22 * s, neck.bottom + 0.0558 * s};
    paint.fill_rounded_rect(foot, theme.placeholder, 3.0);
    const std::string headline =
        own ? std::string("You're sharing your screen") : person_display_name(app, sharer) + " is sharing a screen";
    draw_centred_at(paint, headline, theme.primary_text, welm_ui::weight::bold, 15.0f, cx, foot.bottom + 18.0);
    draw_centred_at(
        paint, own ? "Everyone in the call sees your screen" : "Connecting to the shared screen\xE2\x80\xA6",
        theme.secondary_text, welm_ui::weight::regular, 12.0f, cx, foot.bottom + 18.0 + 22.0 * line_scale(app));
}

void draw_expanded_call(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    (void)context;
    const welm_ui::Theme& theme = paint.theme;
    const Rect& window = app.window_rect;
    const double s = app.text_scale;
    const double cx = (window.left + window.right) / 2.0;

    paint.fill_rect(window, theme.window_background);
    paint.fill_rect(window, theme.scrim);

    const std::vector<CallTile> tiles = call_tile_entries(app);
    const std::optional<std::string> sharer = screen_sharer_id(app);
    const bool own_share = sharer && *sharer == app.local_user.id;
    draw_centred_at(paint, call_stage_title(app), theme.primary_text, welm_ui::weight::bold, 20.0f, cx,
                    window.top + 20.0 * s);
    draw_centred_at(paint, call_stage_subtitle(app), theme.secondary_text, welm_ui::weight::regular, 12.0f, cx,
                    window.top + 50.0 * s);

    const Outline self_outline = app.call_view.muted
                                     ? Outline{Colors::hairline_on(theme.panel_surface, 51), 1.5}
                                     : Outline{theme.online, 2.5};

    const CallLayout layout = layout_call_tiles(app);
    if (const auto* grid = std::get_if<CallGridLayout>(&layout)) {
        if (!grid->tiles.empty()) {
            paint.stroke_rounded_rect(grid->tiles.front(), self_outline.color, 14.0, self_outline.width);
        }
        draw_remote_tiles(app, paint, grid->tiles, tiles);
    } else {
        const auto& share = std::get<CallScreenShareLayout>(layout);
        const auto image = app.peer_media.screen_images.find(*sharer);
        std::optional<welm_ui::Image> picture;
        if (image != app.peer_media.screen_images.end()) picture = picture_image(image->second);
        if (picture) {
            paint.fill_rounded_rect(share.screen, Color::black(), 16.0);
            welm_ui::paint_image_cover(paint.scene, paint.transform, *picture, share.screen, 16.0);
        } else {
            draw_screen_placeholder(app, paint, share.screen, *sharer, own_share);
        }
        draw_screen_share_caption(paint, share.screen, person_display_name(app, *sharer), own_share);
        paint.stroke_rounded_rect(share.screen, theme.accent, 16.0, 2.0);
        if (!share.strip.empty()) {
            paint.stroke_rounded_rect(share.strip.front(), self_outline.color, 12.0, self_outline.width);
        }
        draw_remote_tiles(app, paint, share.strip, tiles);
    }

    // The self view.
    if (app.video_player.has_media()) {
        app.video_player.paint(paint.scene, paint.transform, 14.0);
    } else {
        draw_camera_off_tile(app, paint);
    }
    draw_mic_badge(paint, primary_call_rect(app), app.call_view.muted, "You (host)");

    // The control panel.
    const CallControls controls = call_controls(app);
    paint.fill_rounded_rect(controls.panel, theme.popup_surface, 16.0);
    paint.stroke_rounded_rect(controls.panel, Colors::hairline_on(theme.panel_surface, 26), 16.0, 1.0);
    for (const CallControl& control : controls.controls) {
        const bool hovered =
            app.hovered_target && app.hovered_target->value.index() == control.target.value.index();
        draw_call_controls(paint, control.rect, control.label,
                           {control.enabled, hovered, control.active, control.danger});
        if (control.enabled) push_hit_target(app, control.rect, control.target);
    }
}

}  // namespace

std::size_t call_tile_count(const ChatApp& app) { return call_tile_entries(app).size(); }

void draw_call_in_frame(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    const CallView& view = app.call_view;
    if (view.call_active && view.expanded) {
        draw_expanded_call(app, paint, context);
        return;
    }
    if (view.call_active && app.text_scale <= 1.25f && !view.placement.desktop_hosted()) {
        draw_floating_call(app, paint, app.hit_targets);
    }
}

}  // namespace chat
