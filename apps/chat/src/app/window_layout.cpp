/*
 * Works out the window's regions for each frame and keeps the local identity in step with the
 * host's presence. update_breakpoints runs first: it divides the window width by the text scale
 * (at least 1), sets the narrow and compact flags and ticks both panel animators. The region
 * functions read those flags, so they must run after it in the same frame. content_left and
 * content_right take off a panel's width only while that panel is docked (not narrow, not compact)
 * and panel_target reports it out. The header, composer and call rectangles are all built from
 * those two edges.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <unordered_set>

#include "app/call_stage.h"
#include "app/view_model.h"
#include "directories/local_identity.h"
#include "model/text.h"

namespace chat {

namespace {
constexpr float kComposerFontSize = 15.0f;
}

void update_breakpoints(LayoutAndAnimation& layout, float theme_text_scale) {
    layout.text_scale = theme_text_scale;
    // Width in text-scale units: a 1520 px window at scale 2 gives 760, which is not narrow (760
    // is not below 760) but is compact (below 1040).
    const double width = layout.window_rect.width() / std::max(static_cast<double>(theme_text_scale), 1.0);
    // Before the window has a width, the flags, the animators and `animating` all keep their
    // previous values.
    if (width < 1.0) return;
    layout.narrow = width < kNarrowBreakpoint;
    layout.compact = width < kCompactBreakpoint;
    set_panel_breakpoint(layout.left_panel, layout.narrow);
    set_panel_breakpoint(layout.right_panel, layout.compact);
    const bool left_moving = tick_panel_animator(layout.left_panel, layout.narrow);
    const bool right_moving = tick_panel_animator(layout.right_panel, layout.compact);
    layout.animating = left_moving || right_moving;
}

double content_left(const LayoutAndAnimation& layout) {
    double left = layout.window_rect.left;
    if (!layout.narrow && panel_target(layout.left_panel, false)) left += kNavigationWidth;
    return left;
}

double content_right(const LayoutAndAnimation& layout) {
    double right = layout.window_rect.right;
    if (!layout.compact && panel_target(layout.right_panel, false)) right -= kDetailsPanelWidth;
    return right;
}

welm_ui::Rect conversation_header_rect(const LayoutAndAnimation& layout) {
    // The header is 60 units tall and grows with the text scale, so at scale 1.25 it is 75 px.
    return {content_left(layout), layout.window_rect.top, content_right(layout),
            layout.window_rect.top + 60.0 * static_cast<double>(layout.text_scale)};
}

welm_ui::Rect right_panel_rect(const ChatState& app) {
    const welm_ui::Rect& w = app.layout.window_rect;
    if (!app.layout.compact) return {w.right - kDetailsPanelWidth, w.top, w.right, w.bottom};
    // In a compact layout an open thread takes the whole window.
    if (app.selection.open_thread) return w;
    // Otherwise the panel slides in from the right edge: at eased 0 its left edge is w.right (off
    // screen), and at eased 1 the whole 360 px are in view.
    const double left = w.right - kDetailsPanelWidth * eased_panel_value(app.layout.right_panel);
    return {left, w.top, left + kDetailsPanelWidth, w.bottom};
}

double left_flap_x(const LayoutAndAnimation& layout) {
    if (!layout.narrow) return layout.window_rect.left;
    // The flap slides out from the left: at eased 0.5 its left edge is 158 px left of the window.
    return layout.window_rect.left - kNavigationWidth * (1.0 - eased_panel_value(layout.left_panel));
}

welm_ui::Rect composer_rect(const ChatState& app, welm_ui::TextRenderer& text) {
    const double left = content_left(app.layout);
    const double right = content_right(app.layout);
    // Text wraps 48 px inside the content width, but never narrower than 40 px.
    const double wrap = std::max(right - left - 48.0, 40.0);
    const double h = text.measure_wrapped(app.view.draft_text, kComposerFontSize, welm_ui::weight::regular, wrap).height;
    const double s = app.layout.text_scale;
    // One line (h ≈ 19 at s = 1) gives 76; h = 60 gives 76 + 41 = 117; the height never goes above
    // 200 × s.
    const double height = std::clamp(76.0 * s + std::max(h - 19.0 * s, 0.0), 76.0 * s, 200.0 * s);
    // The 12 px bottom margin and 14 px side insets are fixed and do not scale with the text.
    const double bottom = app.layout.window_rect.bottom - 12.0;
    return {left + 14.0, bottom - height, right - 14.0, bottom};
}

double call_panel_height(const CallViewAndHost& call) {
    return 116.0 + 40.0 * std::clamp(call.participants_panel.value, 0.0, 1.0);
}

welm_ui::Rect floating_call_rect(const ChatState& app) {
    if (app.call.call_view.expanded) return primary_call_rect(app);
    return app.call.call_view.placement.rect(app.layout.window_rect, surface_host_rect(app));
}

void refresh_presence(Identity& identity, const welm_ui::PresenceCtx& presence) {
    if (presence.local_user_id && *presence.local_user_id != identity.local_user.id) {
        // The previous id is kept in own_ids, added once only, so it still counts as the local
        // user's after the host assigns a new id.
        const std::string old_id = identity.local_user.id;
        identity.local_user.id = *presence.local_user_id;
        identity.local_user.color_idx = name_color_slot(identity.local_user.id);
        if (std::find(identity.own_ids.begin(), identity.own_ids.end(), old_id) == identity.own_ids.end()) {
            identity.own_ids.push_back(old_id);
        }
    }
    if (const auto& name = presence.self_name(); name && *name != identity.local_user.name) {
        identity.local_user.name = *name;
        identity.local_user.initials = avatar_initials(*name);
    }
    // Names and colours of ids the host no longer lists are dropped first, then listed ids are
    // updated.
    std::unordered_set<std::string> listed;
    for (const auto& [id, name] : presence.people) listed.insert(id);
    std::erase_if(identity.display_names, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::erase_if(identity.user_colors, [&](const auto& entry) { return !listed.contains(entry.first); });
    for (const auto& [id, name] : presence.people) {
        const std::string_view trimmed = trim_white_space(name);
        // A listed id whose name is blank after trimming is skipped, so any name and colour kept
        // for it earlier stay as they were.
        if (trimmed.empty()) continue;
        identity.display_names[id] = std::string(trimmed);
        identity.user_colors[id] = presence.color_for(id);
    }
}

}  // namespace chat
