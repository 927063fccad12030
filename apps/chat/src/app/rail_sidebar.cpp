/*
 * Draws the left side of the window: a rail with the inbox button and the context workspace's
 * tile, then a sidebar listing either the inbox groups or the selected workspace's categories and
 * channels, then a footer for the local user. The sidebar's list goes through ScrolledList, which
 * records the list's rect, each row's unclipped rect and the content height in the layout.
 * scroll_sidebar and reveal_in_sidebar read those values later, so they act on the layout of the
 * last drawn frame. Every clickable area is pushed as a hit target into app.popups in drawing
 * order, and the list's targets are clipped to what shows.
 */
#include "app/rail_sidebar.h"

#include <algorithm>
#include <map>

#include "app/cards.h"
#include "app/rail_sidebar_metrics.h"
#include "app/right_panel.h"
#include "app/sync_status.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "paint/colors.h"
#include "utf8/utf8.h"
#include "welm_ui/theme.h"
#include "welm_ui/utf8.h"

namespace chat {

namespace {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Rect;
using Metrics = RailSidebarMetrics;

// Openness at or below this is treated as invisible, for the scrim and for drawing the panel.
constexpr double kVisible = 0.001;

// The raw animator value clamped to 0..1, without the easing used elsewhere.
double raw_openness(const PanelAnimator& panel) { return std::clamp(panel.value, 0.0, 1.0); }

// A round rail button that is not chosen: the control surface, with a rim that stands out 3:1
// from the rail where the surface alone does not.
void draw_rail_circle(const PaintContext& paint, double cx, double cy) {
    const welm_ui::Theme& theme = paint.theme;
    const double r = Metrics::tile_size / 2.0;
    paint.fill_circle(cx, cy, r, theme.control_surface);
    // The rim is added only when the control surface stands out from the rail by less than 3:1,
    // and its colour is pushed to at least 3:1 against the rail.
    if (welm_ui::a11y::contrast_ratio(theme.control_surface, theme.rail_surface) < 3.0) {
        const Color rim = ensure_contrast(theme.control_surface, theme.rail_surface, theme.secondary_text, 3.0);
        paint.stroke_circle(cx, cy, r - 0.75, 1.5, rim);
    }
}

// Room left under the last row of the sidebar's list.
constexpr double kListEndGap = 8.0;

// Content taller than the list can scroll by the difference, and shorter content cannot scroll.
// Example: content 900 in a 600-high list gives 300.
double max_sidebar_scroll(const LayoutAndAnimation& layout) {
    return std::max(layout.sidebar_content_height - layout.sidebar_list.height(), 0.0);
}

// The part of the sidebar under its header scrolls: what is drawn between begin and end is moved
// up by the scroll and clipped to `region`, and the targets it pushed are cut to what shows (a row
// out of sight keeps an empty target at the list's edge, so that the keyboard still reaches it).
struct ScrolledList {
    ChatState& app;
    const PaintContext& paint;
    Rect region;
    // The index of the first hit target pushed inside the list, so end() cuts only the list's own
    // targets.
    std::size_t first_target = 0;

    // Construct this before drawing the list's rows and call end() after them. The clip pushed
    // here is popped there. The scroll is clamped against the content height of the previous
    // frame, because this frame's height is known only in end().
    ScrolledList(ChatState& a, const PaintContext& p, Rect r) : app(a), paint(p), region(r) {
        app.layout.sidebar_list = region;
        app.layout.sidebar_rows.clear();
        app.layout.sidebar_scroll = std::clamp(app.layout.sidebar_scroll, 0.0, max_sidebar_scroll(app.layout));
        first_target = app.popups.hit_targets.size();
        paint.push_clip(region);
    }
    // Where content placed at `y` with no scroll is drawn.
    double top(double y) const { return y - app.layout.sidebar_scroll; }

    // `bottom` is where the drawn content ended (scrolled).
    void end(double bottom) {
        // Closes the clip layer opened in the constructor.
        paint.scene.pop_layer();
        // bottom is a scrolled position, so the scroll is added back. Example: region top 100,
        // scroll 40, bottom 700 gives 700 + 40 + 8 - 100 = 648.
        app.layout.sidebar_content_height = std::max(bottom + app.layout.sidebar_scroll + kListEndGap - region.top, 0.0);
        // Clamped again because the content may have shrunk since the constructor's clamp.
        app.layout.sidebar_scroll = std::clamp(app.layout.sidebar_scroll, 0.0, max_sidebar_scroll(app.layout));
        for (std::size_t i = first_target; i < app.popups.hit_targets.size(); ++i) {
            HitTarget& hit = app.popups.hit_targets[i];
            // The unclipped, scrolled rect is kept for reveal_in_sidebar, which compares it with
            // the list's edges.
            app.layout.sidebar_rows.emplace_back(ui_target_action_id(hit.target), hit.rect);
            Rect cut{hit.rect.left, std::max(hit.rect.top, region.top), hit.rect.right,
                     std::min(hit.rect.bottom, region.bottom)};
            // Example: region 100..500 and a row at 480..520 is cut to 480..500. A row at 520..560
            // would become 520..500, so it turns into an empty target on the bottom edge, at
            // 500..500.
            if (cut.bottom < cut.top) {
                const double edge = hit.rect.top >= region.bottom ? region.bottom : region.top;
                cut.top = edge;
                cut.bottom = edge;
            }
            hit.rect = cut;
        }
    }
};

std::string upper_case(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // Each step covers one whole UTF-8 sequence, and at least one byte even for a malformed
        // sequence, so the loop always advances and ends.
        const std::size_t length = std::max<std::size_t>(welm::utf8::sequence_at(text, i).length, 1);
        out += welm_ui::utf8::to_upper(text.substr(i, length));
        i += length;
    }
    return out;
}

// Draws `text` centred on (cx, cy).
void draw_centred(const PaintContext& paint, std::string_view text, Color color, std::uint8_t weight, float size,
                  double cx, double cy) {
    const welm_ui::TextSize m = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, cx - m.width / 2.0, cy - m.height / 2.0);
}

const Workspace* find_workspace(const ChatState& app, std::string_view id) {
    const auto it =
        std::find_if(app.view.workspaces.begin(), app.view.workspaces.end(), [&](const Workspace& w) { return w.id == id; });
    return it == app.view.workspaces.end() ? nullptr : &*it;
}

void draw_rail(ChatState& app, const PaintContext& paint, double x, double y0, double y1) {
    const welm_ui::Theme& theme = paint.theme;
    const double g = line_scale(app.layout);
    paint.fill_rect({x, y0, x + kRailWidth, y1}, theme.rail_surface);

    // Inbox button.
    const Rect inbox{x + Metrics::tile_left, y0 + Metrics::inbox_top, x + Metrics::tile_right,
                     y0 + Metrics::inbox_bottom};
    const double icx = (inbox.left + inbox.right) / 2.0;
    const double icy = (inbox.top + inbox.bottom) / 2.0;
    if (app.selection.inbox_mode) {
        paint.fill_rounded_rect(inbox, theme.accent, Metrics::tile_radius);
    } else {
        draw_rail_circle(paint, icx, icy);
    }
    paint.draw_text("\xE2\x9C\x89", app.selection.inbox_mode ? Colors::text_on(theme, theme.accent) : theme.secondary_text,
                    welm_ui::weight::bold, 20.0f, icx - 10.0 * g, icy - 12.0 * g);  // ✉

    // Unread counts are summed over every channel in the view, not just the context workspace.
    // unread_badge_text caps the label at "99+".
    std::uint64_t unread = 0;
    for (const Channel& channel : app.view.channels) unread += channel.unread;
    if (unread > 0) {
        const Rect badge{x + 42.0, y0 + 12.0, x + 63.0, y0 + 33.0};
        paint.fill_rounded_rect(badge, theme.danger, 10.5);
        const std::string label = unread_badge_text(unread);
        const double w = paint.text.measure(label, 9.0f).width;
        paint.draw_text(label, Colors::text_on(theme, theme.danger), 9.0f, (badge.left + badge.right) / 2.0 - w / 2.0,
                        (badge.top + badge.bottom) / 2.0 - 6.0);
    }
    push_hit_target(app.popups, inbox, UiTarget::Inbox{});

    paint.stroke_hline(x + 18.0, x + 50.0, y0 + 75.0, theme.hairline);

    // The tile of the context workspace.
    const Workspace* workspace = find_workspace(app, app.selection.context_workspace);
    // With no matching context workspace, the rail ends after the inbox button and divider, and
    // there is no tile or CurrentContext target.
    if (workspace == nullptr) return;
    const Rect tile{x + Metrics::tile_left, y0 + Metrics::workspace_top, x + Metrics::tile_right,
                    y0 + Metrics::workspace_bottom};
    const double tcx = (tile.left + tile.right) / 2.0;
    const double tcy = (tile.top + tile.bottom) / 2.0;
    Color glyph = theme.secondary_text;
    // In inbox mode the tile is a plain circle. Otherwise it takes the workspace's palette colour,
    // with a bar at the rail's left edge.
    if (app.selection.inbox_mode) {
        draw_rail_circle(paint, tcx, tcy);
    } else {
        const Color fill = palette_color(theme, static_cast<std::uint64_t>(workspace->color_idx));
        paint.fill_rounded_rect({x + 3.0, y0 + 90.0, x + 7.0, y0 + 122.0}, theme.primary_text, 2.0);
        paint.fill_rounded_rect(tile, fill, Metrics::tile_radius);
        glyph = Colors::text_on(theme, fill);
    }
    // The glyph keeps inside its tile, also when the text is large.
    float glyph_size = 17.0f;
    const double glyph_width = paint.text.measure_weighted(workspace->glyph, glyph_size, welm_ui::weight::bold).width;
    const double room = tile.width() - 8.0;
    // The glyph size is scaled so its width fits the tile less 8. Example: a 40-wide glyph with 36
    // of room drops from 17 to 15.3.
    if (glyph_width > room) glyph_size = static_cast<float>(glyph_size * room / glyph_width);
    draw_centred(paint, workspace->glyph, glyph, welm_ui::weight::bold, glyph_size, tcx, tcy);
    push_hit_target(app.popups, tile, UiTarget::CurrentContext{});
}

void draw_inbox_sidebar(ChatState& app, const PaintContext& paint, const Metrics& metrics, double sx,
                        double y0, double y1) {
    const welm_ui::Theme& theme = paint.theme;
    const double g = line_scale(app.layout);
    paint.draw_text("Inbox", theme.primary_text, 17.0f, sx + Metrics::text_left, y0 + 13.0 * g);
    paint.draw_text(paint.fit_text("Conversations across Welm workspaces", 10.5f, 220.0),
                    theme.secondary_text, 10.5f, sx + Metrics::text_left, y0 + 36.0 * g);
    paint.stroke_hline(sx + Metrics::inset_left, sx + Metrics::inset_right, y0 + 58.0 * g,
                       theme.hairline);

    ScrolledList list(app, paint, Rect{sx, y0 + 58.0 * g + 1.0, sx + kSidebarWidth, y1});
    // Positions inside the list are computed unscrolled and shifted through list.top, so every
    // later y in the loop is already scrolled.
    double y = list.top(y0 + metrics.inbox_first_group);
    for (const auto& [workspace, conversations] : inbox_groups(app.view)) {
        paint.draw_text(upper_case(workspace->name), theme.secondary_text.scaled_alpha(0.78f),
                        10.0f, sx + Metrics::text_left, y);
        double t = y + metrics.group_rows;
        for (const Channel* channel : conversations) {
            const bool selected = channel->id == app.selection.selected_channel;
            const bool unread = channel->unread > 0;
            const Rect row{sx + Metrics::row_left, t, sx + Metrics::row_right,
                           t + metrics.inbox_row_height};
            if (selected) {
                paint.fill_rounded_rect(row, theme.accent.scaled_alpha(0.16f), 8.0);
                paint.fill_rounded_rect({sx, t + 7.0 * g, sx + 4.0, t + 29.0 * g}, theme.accent, 2.0);
            }
            paint.draw_text("#", selected ? theme.accent_text : theme.secondary_text, 14.0f,
                            sx + 18.0, t + metrics.inbox_line);
            paint.draw_text(paint.fit_text(channel->name, 13.5f, 170.0),
                            selected || unread ? theme.primary_text : theme.secondary_text,
                            unread ? welm_ui::weight::semibold : welm_ui::weight::regular, 13.5f,
                            sx + 40.0, t + metrics.inbox_line);
            if (unread) {
                const std::string count = std::to_string(channel->unread);
                const double w = paint.text.measure(count, 10.0f).width;
                // The badge's right edge is fixed, and it grows leftwards with the width of the
                // count.
                const Rect badge{sx + 220.0 - w, t + metrics.inbox_line, sx + 234.0, t + 27.0 * g};
                paint.fill_rounded_rect(badge, theme.accent, 9.0);
                paint.draw_text(count, Colors::text_on(theme, theme.accent), 10.0f, badge.left + 7.0, t + 11.0 * g);
            }
            push_hit_target(app.popups, row, UiTarget::Channel{channel->id});
            t += metrics.inbox_row_pitch;
        }
        // The gap after the group's last row also becomes the bottom handed to list.end when this
        // is the last group.
        y = t + metrics.group_gap;
    }
    list.end(y);
}

void draw_workspace_sidebar(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context,
                            const Metrics& metrics, double sx, double y0, double y1) {
    const welm_ui::Theme& theme = paint.theme;
    const double g = line_scale(app.layout);
    const Workspace* workspace = find_workspace(app, app.selection.selected_workspace);
    // A missing workspace leaves an empty name, so the title reads " channels".
    const std::string title = (workspace != nullptr ? workspace->name : std::string()) + " channels";

    // The title ends before the presence pill, which holds its text with the dot's margin on
    // its right as well.
    double title_room = 188.0;
    if (has_other_people(app)) {
        const std::string text = presence_pill_text(app.view);
        const double w = paint.text.measure(text, 10.5f).width;
        // The pill is the text width plus 25, right-aligned to the inset. The title's room is cut
        // to end 8 before the pill.
        const Rect pill{sx + Metrics::inset_right - (w + 25.0), y0 + 16.0 * g,
                        sx + Metrics::inset_right, y0 + 34.0 * g};
        const double middle = (pill.top + pill.bottom) / 2.0;
        paint.fill_rounded_rect(pill, Colors::lift(theme, 0.72), 9.0);
        paint.fill_circle(pill.left + 10.0, middle, 3.0, theme.online);
        paint.draw_text(text, theme.secondary_text, 10.5f, pill.left + 17.0, middle - 7.0 * g);
        title_room = std::min(title_room, pill.left - 8.0 - (sx + Metrics::text_left));
    }
    paint.draw_text(paint.fit_text(title, 16.0f, title_room), theme.primary_text, 16.0f,
                    sx + Metrics::text_left, y0 + 17.0 * g);
    paint.stroke_hline(sx + Metrics::inset_left, sx + Metrics::inset_right,
                       y0 + metrics.header_rule, theme.hairline);

    const Rect add{sx + Metrics::inset_left, y0 + metrics.add_category_top, sx + 118.0,
                   y0 + metrics.add_category_bottom};
    paint.fill_rounded_rect(add, Colors::lift(theme, 0.35), 7.0);
    paint.draw_text("\xEF\xBC\x8B Category", theme.secondary_text, 11.0f, sx + 21.0,
                    (add.top + add.bottom) / 2.0 - 7.0 * g);
    // This button is drawn before the ScrolledList exists, so it does not scroll, and its target
    // is neither cut nor recorded in sidebar_rows.
    push_hit_target(app.popups, add, UiTarget::AddCategory{app.selection.selected_workspace});

    const Rect column{sx, y0, sx + kSidebarWidth, y1};
    ScrolledList list(app, paint, Rect{sx, y0 + metrics.add_category_bottom + 4.0, sx + kSidebarWidth, y1});
    // Channels outside any category are drawn first, through the nullopt category.
    double y = draw_channel_row(app, paint, context, column, std::nullopt, list.top(y0 + metrics.first_row));

    std::vector<const Category*> categories;
    for (const Category& category : app.view.categories) {
        if (category.workspace == app.selection.selected_workspace) categories.push_back(&category);
    }
    // Categories are ordered by their order field. stable_sort keeps view order among equal
    // values.
    std::stable_sort(categories.begin(), categories.end(),
                     [](const Category* a, const Category* b) { return a->order < b->order; });
    for (const Category* category : categories) {
        paint.draw_text(category->collapsed ? "\xE2\x96\xB8" : "\xE2\x96\xBE", theme.secondary_text,
                        welm_ui::weight::bold, 10.0f, sx + Metrics::inset_left,
                        y + 5.0 * g);  // ▸ ▾
        const bool renaming = app.selection.rename_target && app.selection.rename_target->kind == MenuSubject::Kind::Category &&
                              app.selection.rename_target->id == category->id;
        // While a category is being renamed, the field replaces its name and no CategoryToggle
        // target is pushed for it. The add-channel target is still pushed.
        if (renaming) {
            draw_rename_field(app, paint, context, sx + Metrics::category_name_left, y + 4.0 * g,
                              Metrics::category_name_width);
        } else {
            paint.draw_text(
                paint.fit_text(upper_case(category->name), 10.5f, Metrics::category_name_width),
                theme.secondary_text, welm_ui::weight::semibold, 10.5f,
                sx + Metrics::category_name_left, y + 5.0 * g);
        }
        paint.draw_text("+", theme.secondary_text, 16.0f, sx + 222.0, y + 1.0 * g);
        push_hit_target(
            app.popups,
            {sx + Metrics::add_channel_left, y + 2.0 * g, sx + Metrics::inset_right, y + 20.0 * g},
            UiTarget::AddChannel{app.selection.selected_workspace, category->id});
        if (!renaming) {
            push_hit_target(app.popups,
                            {sx + Metrics::row_left, y, sx + Metrics::add_channel_left,
                             y + metrics.category_target},
                            UiTarget::CategoryToggle{category->id});
        }
        y += metrics.category_height;
        // A collapsed category keeps its header but draws none of its channel rows.
        if (!category->collapsed) y = draw_channel_row(app, paint, context, column, category->id, y);
        y += metrics.category_gap;
    }
    list.end(y);
}

void draw_self_footer(ChatState& app, const PaintContext& paint, const Metrics& metrics, double sx,
                      double y1) {
    const welm_ui::Theme& theme = paint.theme;
    const bool in_call = app.call.call_view.call_active;
    const double g = line_scale(app.layout);
    paint.fill_rect({sx, y1 - metrics.footer_height, sx + kSidebarWidth, y1}, theme.rail_surface);
    const double m = y1 - metrics.footer_middle;
    // The name and status line are drawn only when the local user is found among the people. The
    // call toggles below are drawn either way.
    if (const Person* self = lookup_person(app.view, app.identity.local_user.id)) {
        // The lines end before the call toggles.
        const double text_x = sx + Metrics::footer_text_left;
        // During a call the text stops at sx + 160, before the deafen toggle that starts at sx +
        // 168.
        const double room = (in_call ? sx + 160.0 : sx + Metrics::inset_right) - text_x;
        paint.draw_avatar(self->name, static_cast<std::uint64_t>(self->color_idx), self->status, sx + 28.0, m, 16.0);
        paint.draw_text(paint.fit_text(self->name, 13.0f, room), theme.primary_text, 13.0f, text_x,
                        m - 14.0 * g);
        // While this copy replicates, the line tells how many of the listed copies are connected
        // (the people panel lists each).
        const std::string line = in_call                        ? std::string("In voice")
                                 : app.memory.sync_status.replicating ? copies_summary(app.memory.sync_status)
                                                               : std::string("Available");
        paint.draw_text(paint.fit_text(line, 11.0f, room), theme.secondary_text, 11.0f, text_x, m + 2.0 * g);
    }
    if (!in_call) return;
    const double half = Metrics::toggle_half;
    const Rect deafen{sx + 168.0, m - half, sx + 200.0, m + half};
    const Rect mute{sx + 204.0, m - half, sx + Metrics::inset_right, m + half};
    const bool deafened = app.call.call_view.deafened;
    const bool muted = app.call.call_view.muted;
    paint.fill_rounded_rect(deafen, deafened ? theme.danger : Colors::lift(theme, 0.72), 8.0);
    draw_centred(paint, deafened ? "\xF0\x9F\x94\x95" : "\xF0\x9F\x8E\xA7", theme.primary_text,
                 welm_ui::weight::regular, 14.0f, (deafen.left + deafen.right) / 2.0, m);  // 🔕 🎧
    paint.fill_rounded_rect(mute, muted ? theme.danger : Colors::lift(theme, 0.72), 8.0);
    draw_centred(paint, muted ? "\xF0\x9F\x94\x87" : "\xF0\x9F\x8E\xA4", theme.primary_text, welm_ui::weight::regular,
                 14.0f, (mute.left + mute.right) / 2.0, m);  // 🔇 🎤
    push_hit_target(app.popups, deafen, UiTarget::CallDeafen{});
    push_hit_target(app.popups, mute, UiTarget::CallMute{});
}

}  // namespace

// The animator's target, not its current value, so a panel that is still closing already counts as
// closed.
bool left_panel_open(const LayoutAndAnimation& layout) {
    return panel_target(layout.left_panel, layout.narrow);
}

std::string unread_badge_text(std::uint64_t count) {
    // Example: 0 gives "", 42 gives "42", and 150 gives "99+".
    if (count == 0) return {};
    if (count > 99) return "99+";
    return std::to_string(count);
}

std::vector<InboxGroup> inbox_groups(const ViewSnapshot& view) {
    std::vector<const Workspace*> workspaces;
    for (const Workspace& w : view.workspaces) workspaces.push_back(&w);
    // Workspaces are ordered by name; workspaces without an open text channel are dropped from the
    // result.
    std::stable_sort(workspaces.begin(), workspaces.end(),
                     [](const Workspace* a, const Workspace* b) { return a->name < b->name; });
    std::vector<InboxGroup> groups;
    for (const Workspace* workspace : workspaces) {
        std::vector<const Channel*> conversations;
        for (const Channel& channel : view.channels) {
            if (channel.workspace == workspace->id && channel.kind == ChannelKind::Text && !channel.archived) {
                conversations.push_back(&channel);
            }
        }
        if (conversations.empty()) continue;
        // Unread channels come first, most unread first, then by their order. Example: unread
        // counts 3, 0 and 5 come out as 5, 3, 0.
        std::stable_sort(conversations.begin(), conversations.end(), [](const Channel* a, const Channel* b) {
            if (a->unread != b->unread) return a->unread > b->unread;
            return a->order < b->order;
        });
        groups.emplace_back(workspace, std::move(conversations));
    }
    return groups;
}

std::string presence_pill_text(const ViewSnapshot& view) {
    std::size_t online = 0;
    bool agents = false;
    for (const Person& person : view.people) {
        if (person.status == Presence::Online) ++online;
        agents = agents || person.agent;
    }
    // The noun switches to "collaborator(s)" when anyone in the view is an agent, online or not.
    // Example: one online person plus an offline agent reads "1 collaborator online".
    const char* noun = agents ? (online == 1 ? "collaborator" : "collaborators") : (online == 1 ? "person" : "people");
    return std::to_string(online) + " " + noun + " online";
}

void draw_panel_scrim(ChatState& app, const PaintContext& paint, double value) {
    const double v = std::clamp(value, 0.0, 1.0);
    // The negated test also returns on NaN. At full openness the scrim uses 0.55 of its colour's
    // alpha.
    if (!(v > kVisible)) return;
    paint.fill_rect(app.layout.window_rect, paint.theme.scrim.scaled_alpha(static_cast<float>(0.55 * v)));
    push_hit_target(app.popups, app.layout.window_rect, UiTarget::Dismiss{});
}

void draw_left_side(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    const double v = raw_openness(app.layout.left_panel);
    // The scrim and its Dismiss target come before the panel, so they lie under the panel's own
    // drawing and targets.
    if (app.layout.narrow) draw_panel_scrim(app, paint, v);
    app.layout.sidebar_list = Rect{};
    // Cleared first so that, when the panel is not drawn, scroll_sidebar and reveal_in_sidebar
    // find no list and no rows.
    app.layout.sidebar_rows.clear();
    // The panel is drawn while its target is open or while a closing animation is still visible.
    if (!left_panel_open(app.layout) && !(v > kVisible)) return;

    const double x = left_flap_x(app.layout);
    const double y0 = app.layout.window_rect.top;
    const double y1 = app.layout.window_rect.bottom;
    draw_rail(app, paint, x, y0, y1);

    const Metrics metrics = Metrics::at(line_scale(app.layout));
    const double sx = x + kRailWidth;
    paint.fill_rect({sx, y0, sx + kSidebarWidth, y1}, paint.theme.panel_surface);
    // The list ends above the self footer.
    const bool footer = has_other_people(app) || app.call.call_view.call_active || app.memory.sync_status.replicating;
    const double list_bottom = footer ? y1 - metrics.footer_height : y1;
    if (app.selection.inbox_mode) {
        draw_inbox_sidebar(app, paint, metrics, sx, y0, list_bottom);
    } else {
        draw_workspace_sidebar(app, paint, context, metrics, sx, y0, list_bottom);
    }
    if (footer) draw_self_footer(app, paint, metrics, sx, y1);
}

bool scroll_sidebar(LayoutAndAnimation& layout, welm_ui::Point at, double delta) {
    if (!layout.sidebar_list.contains(at)) return false;
    // A positive delta moves the content down, which lowers the scroll. A point outside the last
    // drawn list returns false so the caller can send the scroll elsewhere.
    layout.sidebar_scroll = std::clamp(layout.sidebar_scroll - delta, 0.0, max_sidebar_scroll(layout));
    return true;
}

void reveal_in_sidebar(LayoutAndAnimation& layout, const UiTarget& target) {
    const std::string id = ui_target_action_id(target);
    const auto row = std::find_if(layout.sidebar_rows.begin(), layout.sidebar_rows.end(),
                                  [&](const auto& entry) { return entry.first == id; });
    if (row == layout.sidebar_rows.end()) return;
    const Rect& list = layout.sidebar_list;
    double scroll = layout.sidebar_scroll;
    // Rects are the scrolled positions from the last draw. Example: list 100..500, a row ending at
    // 540 and scroll 20 give scroll 60. A row above the list lowers the scroll by the amount it
    // sticks out.
    if (row->second.bottom > list.bottom) scroll += row->second.bottom - list.bottom;
    if (row->second.top < list.top) scroll -= list.top - row->second.top;
    layout.sidebar_scroll = std::clamp(scroll, 0.0, max_sidebar_scroll(layout));
}

Rect navigation_toggle_rect(const ChatState& app) {
    const Rect header = conversation_header_rect(app.layout);
    const double m = (header.top + header.bottom) / 2.0;
    // A square 32 × scale on a side, 12 from the header's left and centred on it. At scale 1.25 it
    // is 40 wide.
    const double half = 16.0 * line_scale(app.layout);
    return Rect{header.left + 12.0, m - half, header.left + 12.0 + 2.0 * half, m + half};
}

void draw_navigation_toggle(ChatState& app, const PaintContext& paint) {
    // A thread that fills the window covers the header; one whose panel has closed does not.
    if (thread_fills_window(app)) return;
    // In a wide window the toggle shows only while the panel's target is closed. In a narrow
    // window it always shows.
    if (!app.layout.narrow && left_panel_open(app.layout)) return;
    const Rect button = navigation_toggle_rect(app);
    paint.fill_rounded_rect(button, Colors::lift(paint.theme, 0.72), 8.0);
    // The glyph grows with the text and the button with it: centred on its measured box.
    constexpr std::string_view glyph = "\xE2\x98\xB0";
    const welm_ui::TextSize size = paint.text.measure_weighted(glyph, 16.0f, welm_ui::weight::bold);
    paint.draw_text(glyph, paint.theme.primary_text, welm_ui::weight::bold, 16.0f,
                    (button.left + button.right - size.width) / 2.0, (button.top + button.bottom - size.height) / 2.0);
    push_hit_target(app.popups, button, UiTarget::ToggleLeftFlap{});
}

}  // namespace chat
