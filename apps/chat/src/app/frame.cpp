/*
 * Paints one window frame from back to front, so everything painted later lies above and takes the
 * clicks of what is beneath it. draw_frame first updates the breakpoints, the participants panel
 * animation, the floating chrome margins and the tooltips. It then clears the frame's hit targets
 * and message rects, which the painting steps fill again. The helpers here cover the participants
 * panel transition, the composer or view-only notice, the right panel, the focus ring and the sync
 * notice.
 */
#include "app/frame.h"

#include <algorithm>
#include <chrono>

#include "app/accessibility.h"
#include "app/call_stage.h"
#include "app/cards.h"
#include "app/composer.h"
#include "app/delete_confirm.h"
#include "app/message_list.h"
#include "app/popups.h"
#include "app/rail_sidebar.h"
#include "app/right_panel.h"
#include "app/sync_status.h"
#include "app/window_layout.h"
#include "model/text.h"
#include "welm_ui/color.h"
#include "welm_ui/scene.h"

namespace chat {

namespace {

// With more tiles than this, the participants panel stays closed even when it is asked for.
constexpr std::size_t kMostTilesWithParticipants = 12;

// Outside a call, the panel is reset unless a fixed value pins it. A fixed value is shown as is,
// without animating. The first frame of a call starts at rest in the wanted state, and a later
// change starts a transition from `now`.
void update_participants_panel(ChatState& app, const welm_ui::Theme& theme, Transition::Clock::time_point now) {
    ParticipantsPanel& panel = app.call.participants_panel;
    if (!app.call.call_view.call_active) {
        if (!panel.fixed_value) {
            panel.initialised = false;
            panel.animating = false;
        }
        return;
    }
    const bool wanted = app.call.call_view.participants_shown && call_tile_count(app) <= kMostTilesWithParticipants;
    if (panel.fixed_value) {
        panel.value = *panel.fixed_value;
        panel.animating = false;
        return;
    }
    if (!panel.initialised) {
        panel.transition = Transition::at_rest(wanted);
        panel.initialised = true;
    } else if (wanted != panel.wanted_open) {
        // The duration is split into seconds and nanoseconds, so 1250 ms becomes 1 s and
        // 250,000,000 ns. Reduced motion makes the change immediate.
        const std::uint32_t ms = theme.reduced_motion ? 0 : theme.motion_duration_ms;
        panel.transition.set_open(wanted, ms / 1000, (ms % 1000) * 1'000'000u, theme.easing, now);
    }
    panel.wanted_open = wanted;
    panel.value = panel.transition.value(now);
    panel.animating = panel.transition.is_animating(now);
}

void draw_composer_region(ChatState& app, const PaintContext& paint, welm_ui::Painter& painter) {
    const welm_ui::Rect rect = composer_rect(app, paint.text);
    // Without write access, the notice takes the composer's place and focus is dropped, so keys no
    // longer reach the hidden input.
    if (!app.identity.permissions.check(welm_ui::AccessRequest::Write)) {
        draw_view_only_notice(paint, rect);
        app.inputs.composer.set_focus(false);
        return;
    }
    const bool has_content = !trim_white_space(app.inputs.composer.text()).empty();
    const welm_ui::Rect input =
        draw_composer(app, paint, rect, has_content, app.inputs.composer.focused(), UiTarget::FocusMain{}, true);
    // The input's viewport is shifted to the rectangle just painted before the input draws into
    // it.
    shift_input_viewport(app.inputs.composer, input);
    app.inputs.composer.draw(painter);
}

// The right panel, over its scrim in the compact layout.
void draw_right_side(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    if (app.layout.compact) draw_panel_scrim(app, paint, app.layout.right_panel.value);
    draw_right_panel(app, paint, context);
}

void draw_focus_ring(ChatState& app, const PaintContext& paint) {
    // A focus index beyond this frame's hit targets is dropped, for example when a popup closed
    // and its targets went with it.
    if (app.popups.focus_index && *app.popups.focus_index >= collect_hit_targets(app).size()) app.popups.focus_index.reset();
    if (const std::optional<welm_ui::Rect> ring = focus_ring_rect(app)) {
        paint.stroke_rounded_rect(*ring, paint.theme.accent_text, 9.0, 2.0);
    }
}

}  // namespace

namespace {

void draw_sync_notice(const PaintContext& paint, const welm_ui::Rect& window, double top, const std::string& text) {
    const welm_ui::Theme& theme = paint.theme;
    // The text is fitted to the window width minus 80, and at least 40.
    const std::string shown = "\xE2\x9A\xA0 " + paint.fit_text(text, 13.0f, std::max(window.width() - 80.0, 40.0));
    const welm_ui::TextSize size = paint.text.measure(shown, 13.0f);
    const double width = size.width + 32.0;
    const double left = window.left + (window.width() - width) / 2.0;
    // The box pads the text by 16 on each side and 8 above and below.
    const welm_ui::Rect box{left, top, left + width, top + size.height + 16.0};
    paint.fill_rounded_rect(box, theme.danger, 10.0);
    paint.draw_text(shown, welm_ui::Colors::text_on(theme, theme.danger), 13.0f, left + 16.0, top + 8.0);
}

}  // namespace

void draw_frame(ChatState& app, welm_ui::State& state, welm_ui::Painter& painter) {
    (void)state;
    const welm_ui::Theme& theme = painter.theme;
    // One timestamp drives every animation of the frame, so they stay in step.
    const auto now = std::chrono::steady_clock::now();

    // Preparation. The breakpoints and panel animators come first.
    update_breakpoints(app.layout, theme.text_scale);
    const double s = app.layout.text_scale;
    update_participants_panel(app, theme, now);
    if (app.call.call_view.call_active && !app.call.call_view.expanded) {
        // These margins match floating_call_frame_rect, so the attached frame and the desktop
        // frame have the same shape.
        app.call.call_view.placement.attached_chrome = {12.0, 40.0, 12.0, call_panel_height(app.call)};
    }
    const bool popup_open = app.popups.context_menu.has_value() || app.popups.emoji_picker_open ||
                            app.selection.history_message.has_value() || app.attachments.attachment_popover_open;
    app.popups.tooltips.note_frame(app.layout.window_rect, popup_open);
    app.popups.tooltips.tick(now);
    // Emptied here and filled by each painting step, so only what this frame painted can be hit.
    app.popups.hit_targets.clear();
    app.popups.message_rects.clear();

    const PaintContext paint{painter.scene, painter.transform, painter.text, theme};
    welm_ui::DrawContext& context = painter.context;
    const welm_ui::Rect& window = app.layout.window_rect;

    // 1. The window.
    paint.fill_rect(window, theme.window_background);

    // 2. The conversation header.
    const welm_ui::Rect header = conversation_header_rect(app.layout);
    paint.fill_rect(header, theme.window_background);
    paint.stroke_hline(header.left, header.right, header.bottom, theme.hairline);
    draw_conversation_header(app, paint);

    // 3. The message list, clipped between the header and the composer.
    const welm_ui::Rect composer = composer_rect(app, paint.text);
    // The list runs from 60 scaled units below the window top to 6 above the composer.
    const welm_ui::Rect list{content_left(app.layout), window.top + 60.0 * s, content_right(app.layout), composer.top - 6.0};
    paint.push_clip(list);
    draw_message_list(app, paint, context, list);
    // Pops the clip pushed for the list, so later layers are not clipped.
    paint.scene.pop_layer();

    // 4. The composer, or the view-only notice.
    draw_composer_region(app, paint, painter);

    // 5 to 7. The right side, the left side and the navigation toggle. A thread that fills the
    // window lies above the docked navigation, and in the narrow layout the flap slides over the
    // toggle, so neither hides nor steals the clicks of what lies beneath it.
    const bool thread_on_top = thread_fills_window(app);
    if (!thread_on_top) draw_right_side(app, paint, context);
    if (app.layout.narrow) draw_navigation_toggle(app, paint);
    draw_left_side(app, paint, context);
    if (!app.layout.narrow) draw_navigation_toggle(app, paint);
    if (thread_on_top) draw_right_side(app, paint, context);

    // 8. The call: the expanded stage or the floating surface.
    draw_call_in_frame(app, paint, context);

    // 9 and 10. The popups.
    draw_context_menu_popup(app, paint, context);
    draw_emoji_picker(app, paint);
    draw_edit_history(app, paint);
    draw_attachment_picker(app, paint);
    draw_delete_confirmation(app, paint);

    // 11. The keyboard focus ring.
    draw_focus_ring(app, paint);

    // 12. The tooltip.
    if (const std::optional<TooltipChoice> tip = app.popups.tooltips.current()) {
        draw_hover_tooltip(painter.scene, painter.transform, painter.text, theme, tip->anchor, tip->text, window);
    }
    // 13. A notice about the copies (a peer's change refused), over everything.
    if (const std::optional<std::string> notice = shown_notice(app.memory.sync_status, now)) {
        // Placed 12 below the conversation header, centred, above everything else.
        draw_sync_notice(paint, window, conversation_header_rect(app.layout).bottom + 12.0, *notice);
    }
    // 14. app.hit_targets now holds this frame's regions.
}

}  // namespace chat
