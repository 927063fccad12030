/*
 * Paints the expanded call view and its parts (video tiles, self view, badges, a shared screen or
 * its placeholder, and the control buttons) through one PaintContext, whose scene, transform, text
 * measurer and theme are the only shared state. Layering comes from call order alone: each draw
 * lands on top of the earlier ones. draw_expanded_call paints back to front, from the window to
 * the title, tiles or shared screen, self view and control panel. It returns click targets for the
 * enabled controls only. picture_image and peer_picture turn call-stream pictures into UI images.
 */
#include "render_call/call_paint.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace chat {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;

namespace {

// Prefix glyphs for draw_mic_badge; the tile's muted flag picks which one is used.
constexpr std::string_view kMuted = "\xF0\x9F\x94\x87";       // "🔇"
constexpr std::string_view kMicrophone = "\xF0\x9F\x8E\xA4";  // "🎤"

// Shared pill fill for draw_mic_badge and draw_screen_share_caption.
Color badge_black() { return Color::rgb8(0, 0, 0, 150); }

// Draws `text` with its centre at (cx, cy).
void draw_centred(const PaintContext& paint, std::string_view text, Color color, float size, double cx, double cy) {
    // draw_text places text by its top-left corner, so half the measured size is subtracted. A 40
    // x 16 label at (100, 50) is drawn from (80, 42).
    const welm_ui::TextSize measured = paint.text.measure(text, size);
    paint.draw_text(text, color, size, cx - measured.width / 2.0, cy - measured.height / 2.0);
}

// Draws `text` centred horizontally on `cx` with its top at `top`.
void draw_centred_at(const PaintContext& paint, std::string_view text, Color color,
                     std::uint8_t weight, float size, double cx, double top) {
    // Measured and drawn at the same weight, so the width used for centring matches the ink.
    const welm_ui::TextSize measured = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, cx - measured.width / 2.0, top);
}

// Colour and stroke width for the outline of the self tile, the first rect of either layout.
struct Outline {
    Color color;
    double width = 1.0;
};

void draw_remote_tiles(const PaintContext& paint, const std::vector<Rect>& rects,
                       const std::vector<CallSceneTile>& tiles) {
    // Taking the smaller count means surplus rects or tiles are ignored.
    const std::size_t count = std::min(rects.size(), tiles.size());
    // Starts at 1: index 0 is the self tile, which draw_expanded_call outlines and draw_self_view
    // fills.
    for (std::size_t i = 1; i < count; ++i) draw_video_tile(paint, rects[i], tiles[i]);
}

// The monitor placeholder and its two lines while the shared screen has not arrived.
void draw_screen_placeholder(const PaintContext& paint, const Rect& screen,
                             const CallSceneShare& share, double line_scale) {
    const welm_ui::Theme& theme = paint.theme;
    paint.fill_rounded_rect(screen, theme.popup_surface, 16.0);
    // Inset is 14% of the shorter side, capped at 90. An 800 x 500 screen gets 70.
    const double inset = std::min(0.14 * std::min(screen.width(), screen.height()), 90.0);
    const Rect card{screen.left + inset, screen.top + inset, screen.right - inset,
                    screen.bottom - inset};
    paint.fill_rounded_rect(card, Colors::lift(theme, 0.35), 16.0);
    paint.stroke_rounded_rect(card, Colors::hairline_on(theme.panel_surface, 26), 16.0, 1.0);
    const double cx = (card.left + card.right) / 2.0;
    const double cy = (card.top + card.bottom) / 2.0;
    // Icon size is 20% of the card height, kept within 44 to 120. A 360-high card gives s = 72.
    // The monitor ends at the card centre, so the neck and foot hang below it.
    const double s = std::clamp(0.2 * card.height(), 44.0, 120.0);
    const Rect monitor{cx - s / 2.0, cy - 0.62 * s, cx + s / 2.0, cy};
    paint.fill_rounded_rect(monitor, theme.placeholder, 8.0);
    paint.stroke_rounded_rect(monitor, theme.accent, 8.0, 2.0);
    const Rect neck{cx - 0.06 * s, cy, cx + 0.06 * s, cy + 0.0992 * s};
    paint.fill_rounded_rect(neck, theme.placeholder, 2.0);
    const Rect foot{cx - 0.22 * s, neck.bottom, cx + 0.22 * s, neck.bottom + 0.0558 * s};
    paint.fill_rounded_rect(foot, theme.placeholder, 3.0);
    const std::string headline = share.own ? std::string("You're sharing your screen")
                                           : share.sharer_name + " is sharing a screen";
    draw_centred_at(paint, headline, theme.primary_text, welm_ui::weight::bold, 15.0f, cx,
                    foot.bottom + 18.0);
    // The second line starts 22 units, scaled by line_scale, below the headline's top.
    draw_centred_at(paint,
                    share.own ? "Everyone in the call sees your screen"
                              : "Connecting to the shared screen\xE2\x80\xA6",
                    theme.secondary_text, welm_ui::weight::regular, 12.0f, cx,
                    foot.bottom + 18.0 + 22.0 * line_scale);
}

// The avatar and its caption ("Camera off", "No video") of a tile whose bottom edge holds the
// name badge (draw_mic_badge, 30 high from the tile's bottom).
struct TileFace {
    // Shifted upward from the requested centre when the caption would run into the badge.
    double cy = 0.0;      // the avatar's centre
    bool caption = true;  // false when the caption cannot clear the badge
};

// The avatar of diameter `d` centred at `cy`, its caption of height `caption_height` centred
// `d + 8` below: moved up, as far as the tile's top allows, until the caption clears the badge;
// without the caption when even that is not enough.
TileFace place_tile_face(const Rect& rect, double cy, double d, double caption_height) {
    // Matches the pill top in draw_mic_badge, rect.bottom - 30.
    const double badge_top = rect.bottom - 30.0;
    // Caption bottom (centre d + 8 below cy, plus half its height) measured against a 2-unit gap
    // above the badge. For bottom 150, cy 90, d 40 and caption 14: 145 - 118 = 27.
    const double overlap = (cy + d + 8.0 + caption_height / 2.0) - (badge_top - 2.0);
    // Zero, negative or NaN overlap leaves the face where it was, with its caption.
    if (!(overlap > 0.0)) return {cy, true};
    // How far the avatar's top may rise before it comes within 4 of the tile top. It is never
    // negative; in the example above, (90 - 20) - 4 = 66.
    const double room = std::max((cy - d / 2.0) - (rect.top + 4.0), 0.0);
    // Moves up by the smaller of overlap and room. The caption survives only if the full overlap
    // fits: 27 <= 66 gives cy 63 with caption.
    return {cy - std::min(overlap, room), overlap <= room};
}

}  // namespace

PeerPicture peer_picture(const welm_callstream::Picture& picture) {
    return PeerPicture{picture.width, picture.height, picture_image(picture)};
}

std::optional<welm_ui::Image> picture_image(const welm_callstream::Picture& picture) {
    // RGBA pixels are passed through unchanged.
    if (picture.format == welm_callstream::PixelFormat::Rgba) {
        return welm_ui::Image::from_rgba(picture.pixels, picture.width, picture.height);
    }
    // Works on a copy because the picture is const. Bytes 0 and 2 of each 4-byte pixel are
    // swapped, and a trailing partial pixel is left as it is.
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
    // Style precedence is disabled, then danger, then active, then hovered. A disabled control is
    // faded to 45% alpha but still shows a hover outline, in the danger colour for danger
    // controls.
    if (!style.enabled) {
        fill = Colors::lift(theme, 0.72).scaled_alpha(0.45f);
        text = theme.muted_text.scaled_alpha(0.45f);
        if (style.hovered) outline = style.danger ? theme.danger : hairline;
    } else if (style.danger) {
        if (style.hovered) {
            fill = theme.danger;
            // text_on picks a label colour that reads on the solid danger fill; the active branch
            // does the same.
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
    // The fill and the optional 1-unit outline share radius 9, so the outline follows the fill's
    // edge.
    paint.fill_rounded_rect(rect, fill, 9.0);
    if (outline) paint.stroke_rounded_rect(rect, *outline, 9.0, 1.0);
    draw_centred(paint, label, text, 13.0f, (rect.left + rect.right) / 2.0, (rect.top + rect.bottom) / 2.0);
}

void draw_video_tile(const PaintContext& paint, const Rect& rect, const CallSceneTile& scene_tile) {
    const welm_ui::Theme& theme = paint.theme;
    const CallTile& tile = scene_tile.tile;
    // The background goes first so a picture or avatar covers it with the same 14 radius.
    paint.fill_rounded_rect(rect, theme.tile_background, 14.0);
    const std::optional<CallPerson>& person = scene_tile.person;
    // A picture takes precedence over the avatar; with neither, only the background, badges and
    // strokes are drawn.
    if (scene_tile.picture != nullptr) {
        welm_ui::paint_image_cover(paint.scene, paint.transform, *scene_tile.picture, rect, 14.0);
    } else if (person) {
        // Avatar diameter is 22% of the tile height, within 16 to 46. A 150-high tile gives 33.
        const double d = std::clamp(0.22 * rect.height(), 16.0, 46.0);
        const double cx = (rect.left + rect.right) / 2.0;
        const std::string_view caption = tile.audio_only ? "Camera off" : "No video";
        // Starting 0.3 d above centre keeps the avatar-and-caption group near the middle;
        // place_tile_face then lifts it clear of the badge.
        const TileFace face = place_tile_face(rect, (rect.top + rect.bottom) / 2.0 - 0.3 * d, d,
                                              paint.text.measure(caption, 11.5f).height);
        // No presence dot inside call tiles.
        paint.draw_avatar(person->avatar_label, person->color_slot, std::nullopt, cx, face.cy, d / 2.0);
        if (face.caption) draw_centred(paint, caption, theme.muted_text, 11.5f, cx, face.cy + d + 8.0);
    }
    // The speaking ring goes under the badge and chip; the hairline border at the end is drawn
    // last of all.
    if (tile.speaking) paint.stroke_rounded_rect(rect, theme.accent, 14.0, 2.5);
    // A tile without a person gets a badge with just the microphone glyph.
    draw_mic_badge(paint, rect, tile.muted,
                   person ? std::string_view(person->name) : std::string_view());
    if (tile.sharing) draw_tile_chip(paint, rect);
    paint.stroke_rounded_rect(rect, Colors::hairline_on(theme.tile_background, 38), 14.0, 1.0);
}

void draw_tile_chip(const PaintContext& paint, const Rect& rect) {
    // A 20 x 20 chip inset 4 from the top-right corner, holding a small screen outline and a stand
    // bar.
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
    // fit_text is only called when the name is wider than the room, so short names are kept
    // exactly.
    text.append(paint.text.measure(name, 12.0f).width > room ? paint.fit_text(name, 12.0f, room) : std::string(name));
    const welm_ui::TextSize measured = paint.text.measure(text, 12.0f);
    // A 22-high pill whose bottom sits 8 above the tile bottom and whose width is the text plus
    // 20.
    const Rect pill{rect.left + 8.0, rect.bottom - 30.0, rect.left + 8.0 + measured.width + 20.0, rect.bottom - 8.0};
    paint.fill_rounded_rect(pill, badge_black(), 8.0);
    // The text sits 10 inside the pill, centred vertically, and is drawn in the danger colour when
    // muted.
    paint.draw_text(text, muted ? paint.theme.danger : Color::white(), 12.0f, rect.left + 18.0,
                    (pill.top + pill.bottom) / 2.0 - measured.height / 2.0);
}

void draw_screen_share_caption(const PaintContext& paint, const Rect& rect, std::string_view sharer_name, bool own) {
    const std::string label = own ? std::string("Your screen") : std::string(sharer_name) + "'s screen";
    const std::string caption = "Live \xC2\xB7 " + label;
    const welm_ui::TextSize measured = paint.text.measure(caption, 11.5f);
    // The dot at x + 26 sits inside the 24-high pill, and the text starts at x + 36. That gives 24
    // of lead-in and 10 of right padding, matching the width of text plus 34.
    const Rect pill{rect.left + 12.0, rect.top + 12.0, rect.left + 12.0 + measured.width + 34.0, rect.top + 36.0};
    paint.fill_rounded_rect(pill, badge_black(), 12.0);
    paint.fill_circle(rect.left + 26.0, rect.top + 24.0, 4.0, paint.theme.danger);
    paint.draw_text(caption, Color::white(), 11.5f, rect.left + 36.0, rect.top + 24.0 - measured.height / 2.0);
}

void draw_self_view(const PaintContext& paint, const CallSelfView& view, double radius) {
    // With a picture, only view.rect is used, and nothing at all is drawn when it is empty; the
    // placeholder is never shown alongside a picture.
    if (view.picture != nullptr) {
        if (!view.rect.is_empty())
            welm_ui::paint_image_cover(paint.scene, paint.transform, *view.picture, view.rect,
                                       radius);
        return;
    }
    const Rect& rect = view.placeholder_rect;
    if (rect.is_empty()) return;
    paint.fill_rounded_rect(rect, paint.theme.tile_background, view.placeholder_radius);
    // Avatar diameter is 20% of the height, within 22 to 52, and starts 0.35 d above centre before
    // place_tile_face adjusts it.
    const double d = std::clamp(0.2 * rect.height(), 22.0, 52.0);
    const double cx = (rect.left + rect.right) / 2.0;
    const TileFace face = place_tile_face(rect, (rect.top + rect.bottom) / 2.0 - 0.35 * d, d,
                                          paint.text.measure("Camera off", 12.0f).height);
    paint.draw_avatar(view.avatar_label, view.color_slot, std::nullopt, cx, face.cy, d / 2.0);
    if (face.caption) draw_centred(paint, "Camera off", paint.theme.muted_text, 12.0f, cx, face.cy + d + 8.0);
}

std::vector<CallHitTarget> draw_expanded_call(const PaintContext& paint,
                                              const ExpandedCallScene& scene) {
    const welm_ui::Theme& theme = paint.theme;
    const Rect& window = scene.window;
    const double s = scene.scale;
    const double cx = (window.left + window.right) / 2.0;

    paint.fill_rect(window, theme.window_background);
    // The scrim is laid over the opaque background, so the result does not depend on what was
    // drawn before.
    paint.fill_rect(window, theme.scrim);

    // Title and subtitle tops sit at 20 and 50 times scene.scale below the window top.
    draw_centred_at(paint, scene.title, theme.primary_text, welm_ui::weight::bold, 20.0f, cx,
                    window.top + 20.0 * s);
    draw_centred_at(paint, scene.subtitle, theme.secondary_text, welm_ui::weight::regular, 12.0f,
                    cx, window.top + 50.0 * s);

    // A muted self tile gets a thin hairline; an unmuted one gets a thicker ring in the online
    // colour.
    const Outline self_outline = scene.self_muted
                                     ? Outline{Colors::hairline_on(theme.panel_surface, 51), 1.5}
                                     : Outline{theme.online, 2.5};

    // With a grid, the share branch is skipped. Otherwise scene.layout must hold
    // CallScreenShareLayout whenever scene.share is set, or std::get throws. Without a share, no
    // tiles are drawn at all.
    if (const auto* grid = std::get_if<CallGridLayout>(&scene.layout)) {
        if (!grid->tiles.empty()) {
            paint.stroke_rounded_rect(grid->tiles.front(), self_outline.color, 14.0,
                                      self_outline.width);
        }
        draw_remote_tiles(paint, grid->tiles, scene.tiles);
    } else if (scene.share) {
        const auto& layout = std::get<CallScreenShareLayout>(scene.layout);
        const CallSceneShare& share = *scene.share;
        if (share.picture != nullptr) {
            // Black backing under the shared picture, inside the same 16 radius.
            paint.fill_rounded_rect(layout.screen, Color::black(), 16.0);
            welm_ui::paint_image_cover(paint.scene, paint.transform, *share.picture, layout.screen,
                                       16.0);
        } else {
            draw_screen_placeholder(paint, layout.screen, share, scene.line_scale);
        }
        // The caption and accent border go over the picture or placeholder, so both stay visible.
        draw_screen_share_caption(paint, layout.screen, share.sharer_name, share.own);
        paint.stroke_rounded_rect(layout.screen, theme.accent, 16.0, 2.0);
        if (!layout.strip.empty()) {
            paint.stroke_rounded_rect(layout.strip.front(), self_outline.color, 12.0,
                                      self_outline.width);
        }
        draw_remote_tiles(paint, layout.strip, scene.tiles);
    }

    // The self view and its badge follow the remote tiles, so they sit above anything overlapping
    // them.
    draw_self_view(paint, scene.self_view, 14.0);
    draw_mic_badge(paint, scene.self_rect, scene.self_muted, "You (host)");

    // The control panel.
    std::vector<CallHitTarget> targets;
    paint.fill_rounded_rect(scene.panel, theme.popup_surface, 16.0);
    paint.stroke_rounded_rect(scene.panel, Colors::hairline_on(theme.panel_surface, 26), 16.0, 1.0);
    for (const CallSceneControl& control : scene.controls) {
        draw_call_controls(paint, control.rect, control.label,
                           {control.enabled, control.hovered, control.active, control.danger});
        // Disabled controls are drawn but produce no target. Targets keep scene.controls order,
        // and the returned vector is the only result besides the drawing.
        if (control.enabled) targets.push_back({control.rect, control.hit});
    }
    return targets;
}

}  // namespace chat
