/*
 * Paints the floating call surface and names its keys. draw_floating_call draws, from back to
 * front, the shadow and body, the header with title and member count, the self view with its
 * outline and badge, the participant line, a fading grid of the other participants' avatars, and a
 * row of equal buttons. It collects a hit target for each pressable area, in paint order. The
 * participants grid fades in with participants_openness, and the buttons choose between word and
 * glyph from their measured width.
 */
#include "render_call/floating_call_view.h"

#include <algorithm>
#include <cmath>

#include "render_call/call_paint.h"
#include "welm_ui/surface.h"

namespace chat {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;

// These prefixes must match the key that shot.cpp builds by hand for the floating-surface adoption
// event.
std::string call_surface_key(std::string_view channel) { return "chat-call:" + std::string(channel); }
std::string call_surface_id(std::string_view channel) { return "active-call:" + std::string(channel); }

std::string floating_participant_line(std::size_t tiles, std::size_t members, bool participants_shown) {
    const bool open = participants_shown && tiles < 13;
    return std::string(open ? "\xE2\x96\xBE" : "\xE2\x96\xB8") + " " + std::to_string(tiles) + " in call \xC2\xB7 " +
           (members < 4 ? "peer-to-peer" : "host relay");
}

std::vector<CallHitTarget> draw_floating_call(const PaintContext& base,
                                              const FloatingCallScene& scene) {
    const welm_ui::Theme& theme = base.theme;
    const Rect& frame = scene.frame;
    // The presentation transform is applied on top of the caller's transform, so the hand-over
    // animation moves everything painted below. The returned targets stay in the untransformed
    // rectangles they were drawn with.
    const PaintContext paint{base.scene, base.transform.multiplied(scene.presentation), base.text,
                             base.theme};
    std::vector<CallHitTarget> targets;

    // Shadow, body and border.
    paint.scene.fill(welm_ui::surface::soft_outline(frame.inflated(6.0)), Color::rgb8(0, 0, 0, 70), paint.transform);
    paint.scene.fill(welm_ui::surface::soft_outline(frame), theme.surface, paint.transform);
    paint.scene.stroke(welm_ui::surface::soft_outline(frame), welm_ui::StrokeStyle{1.0},
                       Colors::hairline_on(theme.surface, 38), paint.transform);

    // Header.
    const Rect header{frame.left, frame.top, frame.right, frame.top + 30.0};
    welm_ui::surface::floating_drag_grip(paint.scene, paint.transform, header, Colors::hairline_on(theme.surface, 90));
    // The title fits between 16 from the left and 66 from the right, which leaves room for the
    // accent dot at right-58 and the count at right-48.
    paint.draw_text(paint.fit_text(scene.title, 13.0f, frame.right - 66.0 - (frame.left + 16.0)),
                    theme.primary_text, 13.0f, frame.left + 16.0, frame.top + 10.0);
    paint.fill_circle(frame.right - 58.0, frame.top + 17.0, 3.5, theme.accent);
    const std::string count = std::to_string(scene.members);
    const welm_ui::TextSize count_size = paint.text.measure(count, 11.5f);
    // The count is centred on y = top + 17, the same height as the dot.
    paint.draw_text(count, theme.secondary_text, 11.5f, frame.right - 48.0, frame.top + 17.0 - count_size.height / 2.0);
    targets.push_back({header, CallHit::DragHandle});

    // Self view.
    const Rect& video = scene.video;
    draw_self_view(paint, scene.self_view, 10.0);
    // A muted user gets a thin hairline outline, and an unmuted one gets a 2.5-wide accent ring.
    if (scene.muted) {
        paint.stroke_rounded_rect(video, Colors::hairline_on(theme.surface, 51), 10.0, 1.0);
    } else {
        paint.stroke_rounded_rect(video, theme.accent, 10.0, 2.5);
    }
    draw_mic_badge(paint, video, scene.muted, "You");
    // A stop message that is present but empty draws nothing.
    if (scene.stop_message && !scene.stop_message->empty()) {
        paint.draw_text(paint.fit_text(*scene.stop_message, 10.0f, video.width() - 20.0),
                        theme.danger, 10.0f, video.left + 10.0, video.top + 10.0);
    }

    // Participant line.
    const double line = video.bottom + 10.0;
    const welm_ui::TextSize text_size = paint.text.measure(scene.participant_line, 11.0f);
    paint.draw_text(scene.participant_line, theme.secondary_text, 11.0f, frame.left + 14.0,
                    line + 11.0 - text_size.height / 2.0);
    // The toggle target is 22 high, spans the frame less 12-unit insets, and starts at the line's
    // top, 10 below the video.
    targets.push_back(
        {{frame.left + 12.0, line, frame.right - 12.0, line + 22.0}, CallHit::ParticipantsToggle});

    // Participants list.
    const double t = std::clamp(scene.participants_openness, 0.0, 1.0);
    // The first tile is the local user, so a list needs at least two tiles; near-zero openness
    // skips the layer entirely.
    if (scene.tiles.size() >= 2 && t > 0.001) {
        // The clip runs from below the participant line to the top of the button row, so a long
        // list is cut off rather than drawn over the buttons.
        const Rect clip{frame.left, line + 22.0, frame.right, frame.bottom - 34.0};
        paint.scene.push_layer(welm_ui::BlendMode::Normal, static_cast<float>(t * t * (3.0 - 2.0 * t)), clip,
                               paint.transform);
        // Cells are 42 wide across the frame less 28, with at least one column; a frame 300 wide
        // fits floor(272 / 42) = 6.
        const std::size_t columns =
            static_cast<std::size_t>(std::max(std::floor((frame.width() - 28.0) / 42.0), 1.0));
        for (std::size_t i = 1; i < scene.tiles.size(); ++i) {
            const CallTile& tile = scene.tiles[i].tile;
            const std::optional<CallPerson>& person = scene.tiles[i].person;
            if (!person) continue;
            // The cell index comes from the tile's position, so a tile without a person leaves its
            // cell empty instead of shifting the ones after it.
            const std::size_t cell = i - 1;
            const double cx = frame.left + 29.0 + static_cast<double>(cell % columns) * 42.0;
            const double cy = line + 41.0 + static_cast<double>(cell / columns) * 42.0;
            paint.draw_avatar(person->avatar_label, person->color_slot, std::nullopt, cx, cy, 15.0);
            if (tile.speaking) paint.stroke_circle(cx, cy, 18.0, 2.0, theme.accent);
            // The muted dot wins over the audio-only dot when both flags are set.
            if (tile.muted) {
                paint.fill_circle(cx + 10.8, cy + 10.8, 6.5, theme.danger);
            } else if (tile.audio_only) {
                paint.fill_circle(cx + 10.8, cy + 10.8, 6.5, theme.audio_only);
            }
        }
        paint.scene.pop_layer();
    }

    // Buttons.
    std::vector<const FloatingCallButton*> buttons;
    for (const FloatingCallButton& button : scene.buttons) {
        // Expand is left out of narrow surfaces before the widths are shared out, so the remaining
        // buttons widen to fill its place.
        if (button.hit == CallHit::Expand && frame.width() < 300.0) continue;
        buttons.push_back(&button);
    }
    const double n = static_cast<double>(buttons.size());
    // Each button gets an equal share of the frame less 12-unit insets and 6-unit gaps, at least
    // 24; three buttons on a 300-wide frame are (300 - 24 - 12) / 3 = 88 wide.
    const double width = std::max((frame.width() - 24.0 - 6.0 * (n - 1.0)) / n, 24.0);
    const double top = frame.bottom - 34.0;
    double x = frame.left + 12.0;
    for (const FloatingCallButton* button : buttons) {
        const Rect rect{x, top, x + width, top + 28.0};
        // The word where it fits the button with its insets at the text scale, else the glyph.
        const bool word = width >= 58.0 && paint.text.measure(button->label, 13.0f).width + 8.0 <= width;
        // Every button here is painted enabled, and each one answers a target.
        draw_call_controls(paint, rect, word ? button->label : button->glyph,
                           {true, button->hovered, button->active, button->danger});
        targets.push_back({rect, button->hit});
        x += width + 6.0;
    }
    return targets;
}

}  // namespace chat
