#include "render_call/call_paint.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/view_model.h"
#include "app/window_layout.h"

namespace chat {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;

namespace {

constexpr std::string_view kMuted = "\xF0\x9F\x94\x87";       // "🔇"
constexpr std::string_view kMicrophone = "\xF0\x9F\x8E\xA4";  // "🎤"

Color badge_black() { return Color::rgb8(0, 0, 0, 150); }

// Draws `text` with its centre at (cx, cy).
void draw_centred(const PaintContext& paint, std::string_view text, Color color, float size, double cx, double cy) {
    const welm_ui::TextSize measured = paint.text.measure(text, size);
    paint.draw_text(text, color, size, cx - measured.width / 2.0, cy - measured.height / 2.0);
}

// The avatar and its caption ("Camera off", "No video") of a tile whose bottom edge holds the
// name badge (draw_mic_badge, 30 high from the tile's bottom).
struct TileFace {
    double cy = 0.0;      // the avatar's centre
    bool caption = true;  // false when the caption cannot clear the badge
};

// The avatar of diameter `d` centred at `cy`, its caption of height `caption_height` centred
// `d + 8` below: moved up, as far as the tile's top allows, until the caption clears the badge;
// without the caption when even that is not enough.
TileFace place_tile_face(const Rect& rect, double cy, double d, double caption_height) {
    const double badge_top = rect.bottom - 30.0;
    const double overlap = (cy + d + 8.0 + caption_height / 2.0) - (badge_top - 2.0);
    if (!(overlap > 0.0)) return {cy, true};
    const double room = std::max((cy - d / 2.0) - (rect.top + 4.0), 0.0);
    return {cy - std::min(overlap, room), overlap <= room};
}

}  // namespace

std::optional<welm_ui::Image> picture_image(const welm_callstream::Picture& picture) {
    if (picture.format == welm_callstream::PixelFormat::Rgba) {
        return welm_ui::Image::from_rgba(picture.pixels, picture.width, picture.height);
    }
    std::vector<std::uint8_t> rgba(picture.pixels);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return welm_ui::Image::from_rgba(rgba, picture.width, picture.height);
}

void draw_call_controls(const PaintContext& paint, const Rect& rect, std::string_view label, CallControlStyle style) {
    const welm_ui::Theme& theme = paint.theme;
    const Color hairline = Colors::hairline_on(theme.popup_surface, 51);
    Color fill;
    Color text;
    std::optional<Color> outline;
    if (!style.enabled) {
        fill = Colors::lift(theme, 0.72).scaled_alpha(0.45f);
        text = theme.muted_text.scaled_alpha(0.45f);
        if (style.hovered) outline = style.danger ? theme.danger : hairline;
    } else if (style.danger) {
        if (style.hovered) {
            fill = theme.danger;
            text = Colors::text_on(theme, fill);
            outline = theme.danger;
        } else {
            fill = theme.danger.scaled_alpha(0.16f);
            text = theme.danger;
        }
    } else if (style.active) {
        fill = theme.active;
        text = Colors::text_on(theme, fill);
        if (style.hovered) outline = hairline;
    } else if (style.hovered) {
        fill = Colors::lift(theme, 1.0);
        text = theme.primary_text;
        outline = hairline;
    } else {
        fill = Colors::lift(theme, 0.72);
        text = theme.primary_text;
    }
    paint.fill_rounded_rect(rect, fill, 9.0);
    if (outline) paint.stroke_rounded_rect(rect, *outline, 9.0, 1.0);
    draw_centred(paint, label, text, 13.0f, (rect.left + rect.right) / 2.0, (rect.top + rect.bottom) / 2.0);
}

void draw_video_tile(const ChatApp& app, const PaintContext& paint, const Rect& rect, const CallTile& tile) {
    const welm_ui::Theme& theme = paint.theme;
    paint.fill_rounded_rect(rect, theme.tile_background, 14.0);
    const Person* person = lookup_person(app, tile.user_id);
    const auto camera = app.peer_media.camera_images.find(tile.user_id);
    std::optional<welm_ui::Image> image;
    if (camera != app.peer_media.camera_images.end()) image = picture_image(camera->second);
    if (image) {
        welm_ui::paint_image_cover(paint.scene, paint.transform, *image, rect, 14.0);
    } else if (person) {
        const double d = std::clamp(0.22 * rect.height(), 16.0, 46.0);
        const double cx = (rect.left + rect.right) / 2.0;
        const std::string_view caption = tile.audio_only ? "Camera off" : "No video";
        const TileFace face = place_tile_face(rect, (rect.top + rect.bottom) / 2.0 - 0.3 * d, d,
                                              paint.text.measure(caption, 11.5f).height);
        paint.draw_avatar(person->initials.empty() ? person->name : person->initials,
                          static_cast<std::uint64_t>(person->color_idx), std::nullopt, cx, face.cy, d / 2.0);
        if (face.caption) draw_centred(paint, caption, theme.muted_text, 11.5f, cx, face.cy + d + 8.0);
    }
    if (tile.speaking) paint.stroke_rounded_rect(rect, theme.accent, 14.0, 2.5);
    draw_mic_badge(paint, rect, tile.muted, person ? person_display_name(app, tile.user_id) : std::string());
    if (tile.sharing) draw_tile_chip(paint, rect);
    paint.stroke_rounded_rect(rect, Colors::hairline_on(theme.tile_background, 38), 14.0, 1.0);
}

void draw_tile_chip(const PaintContext& paint, const Rect& rect) {
    const Rect chip{rect.right - 24.0, rect.top + 4.0, rect.right - 4.0, rect.top + 24.0};
    paint.fill_rounded_rect(chip, paint.theme.active, 6.0);
    const double cx = (chip.left + chip.right) / 2.0;
    const Rect screen{cx - 6.0, chip.top + 4.0, cx + 6.0, chip.top + 13.0};
    paint.stroke_rounded_rect(screen, Color::white(), 2.0, 1.4);
    paint.fill_rect({cx - 3.0, chip.top + 14.5, cx + 3.0, chip.top + 15.9}, Color::white());
}

void draw_mic_badge(const PaintContext& paint, const Rect& rect, bool muted, std::string_view name) {
    std::string text(muted ? kMuted : kMicrophone);
    text.append("  ");
    // The pill stays inside its tile: a name too long for it is cut short.
    const double room = rect.width() - 36.0 - paint.text.measure(text, 12.0f).width;
    text.append(paint.text.measure(name, 12.0f).width > room ? paint.fit_text(name, 12.0f, room) : std::string(name));
    const welm_ui::TextSize measured = paint.text.measure(text, 12.0f);
    const Rect pill{rect.left + 8.0, rect.bottom - 30.0, rect.left + 8.0 + measured.width + 20.0, rect.bottom - 8.0};
    paint.fill_rounded_rect(pill, badge_black(), 8.0);
    paint.draw_text(text, muted ? paint.theme.danger : Color::white(), 12.0f, rect.left + 18.0,
                    (pill.top + pill.bottom) / 2.0 - measured.height / 2.0);
}

void draw_screen_share_caption(const PaintContext& paint, const Rect& rect, std::string_view sharer_name, bool own) {
    const std::string label = own ? std::string("Your screen") : std::string(sharer_name) + "'s screen";
    const std::string caption = "Live \xC2\xB7 " + label;
    const welm_ui::TextSize measured = paint.text.measure(caption, 11.5f);
    const Rect pill{rect.left + 12.0, rect.top + 12.0, rect.left + 12.0 + measured.width + 34.0, rect.top + 36.0};
    paint.fill_rounded_rect(pill, badge_black(), 12.0);
    paint.fill_circle(rect.left + 26.0, rect.top + 24.0, 4.0, paint.theme.danger);
    paint.draw_text(caption, Color::white(), 11.5f, rect.left + 36.0, rect.top + 24.0 - measured.height / 2.0);
}

void draw_camera_off_tile(const ChatApp& app, const PaintContext& paint) {
    if (app.video_player.has_media()) return;
    const Rect rect = floating_call_rect(app);
    if (rect.is_empty()) return;
    paint.fill_rounded_rect(rect, paint.theme.tile_background, app.call_view.expanded ? 14.0 : 10.0);
    // The local user's avatar shows what every other avatar of them shows: the initials of the
    // person's name (their stored initials may be older than the name).
    std::string initials = "Y";
    std::uint64_t slot = 0;
    if (const Person* self = lookup_person(app, app.local_user.id)) {
        initials = self->name;
        slot = static_cast<std::uint64_t>(self->color_idx);
    }
    const double d = std::clamp(0.2 * rect.height(), 22.0, 52.0);
    const double cx = (rect.left + rect.right) / 2.0;
    const TileFace face = place_tile_face(rect, (rect.top + rect.bottom) / 2.0 - 0.35 * d, d,
                                          paint.text.measure("Camera off", 12.0f).height);
    paint.draw_avatar(initials, slot, std::nullopt, cx, face.cy, d / 2.0);
    if (face.caption) draw_centred(paint, "Camera off", paint.theme.muted_text, 12.0f, cx, face.cy + d + 8.0);
}

}  // namespace chat
