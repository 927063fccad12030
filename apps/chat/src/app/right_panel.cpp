/*
 * Paints the window's right panel, which shows either the open message's thread with its replies
 * and a composer, or the people of the selected workspace followed by the replicating copies, and
 * keeps the thread's open and close state. draw_right_panel returns early unless the panel is
 * visible, fills it and picks the thread view whenever selection.open_thread holds a message id.
 * open_thread_in_panel and close_thread work as a pair: opening saves the panel's override_open
 * only when no thread was open, and closing puts that saved value back. While painting, each
 * control and message pushes its rectangle into app.popups, so hit testing uses the same numbers
 * as the paint.
 */
#include "app/right_panel.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cards.h"
#include "app/composer.h"
#include "app/message_list.h"
#include "app/message_rows.h"
#include "app/right_panel_metrics.h"
#include "app/sync_status.h"
#include "app/ui_target.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "model/clock.h"
#include "model/text.h"
#include "paint/colors.h"
#include "welm_ui/scene.h"

namespace chat {
namespace {

using welm_ui::Color;
using welm_ui::Rect;
using Metrics = RightPanelMetrics;

// Centres the measured text box on the rect in both directions; for a rect from x 0 to 40 and text
// 10 wide, the text starts at x 15.
void draw_centered(const PaintContext& paint, std::string_view text, Color color, float size, const Rect& rect) {
    const welm_ui::TextSize m = paint.text.measure(text, size);
    paint.draw_text(text, color, size, (rect.left + rect.right) / 2.0 - m.width / 2.0,
                    (rect.top + rect.bottom) / 2.0 - m.height / 2.0);
}

std::string_view presence_label(Presence presence) {
    switch (presence) {
        case Presence::Online:
            return "Online";
        case Presence::Idle:
            return "Idle";
        case Presence::Dnd:
            return "Do not disturb";
        case Presence::Offline:
            return "Offline";
    }
    // Reached only for a value outside the four listed enumerators.
    return "Offline";
}

// Lays out the header (title, channel name, close or back button) and a clipped list holding the
// root message, a divider with the reply count and each reply, then the composer or a view-only
// notice below the clip.
void draw_thread_panel(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context, const Rect& panel) {
    const welm_ui::Theme& theme = paint.theme;
    const double s = app.layout.text_scale;
    const Metrics m = Metrics::at(s);
    const double x0 = panel.left;
    const double y0 = panel.top;
    const double x1 = panel.right;
    const double y1 = panel.bottom;

    // In the compact layout at text scale up to 1.25, the close control becomes a wide back button
    // at the left edge (ending at x0 + 78), so the title moves right to x0 + 92 to clear it.
    const bool back = app.layout.compact && s <= 1.25;
    const double tx = back ? x0 + 92.0 : x0 + m.text_left;
    paint.draw_text("Thread", theme.primary_text, 15.0f, tx, y0 + 12.0 * s);
    const Channel* channel = lookup_channel(app.view, app.selection.selected_channel);
    paint.draw_text("#" + (channel != nullptr ? channel->name : std::string()), theme.secondary_text, 11.5f, tx,
                    y0 + 31.0 * s);

    const Rect close = back ? Rect{x0 + 12.0, y0 + 10.0, x0 + 78.0, y0 + 42.0}
                            : Rect{x1 - 12.0 - m.close_size, y0 + m.close_top, x1 - 12.0,
                                   y0 + m.close_top + m.close_size};
    paint.fill_rounded_rect(close, welm_ui::Colors::lift(theme, 0.72), 8.0);
    draw_centered(paint, back ? "\xE2\x86\x90 Back" : "\xE2\x9C\x95", theme.primary_text, 13.0f, close);
    // The back button and the close button push the same CloseThread target.
    push_hit_target(app.popups, close, UiTarget::CloseThread{});

    const double rule_y = y0 + m.thread_header;
    paint.stroke_hline(x0 + m.inset, x1 - m.inset, rule_y, theme.hairline);
    // The clip ends list_end above the panel's bottom so messages never paint over the composer;
    // the pop_layer after the replies closes it.
    paint.push_clip(Rect{x0, rule_y, x1, y1 - m.list_end});

    // value_or yields an empty id when no thread is open.
    const std::string thread = app.selection.open_thread.value_or(std::string());
    const double lx = x0 + m.text_left;
    const double text_x = x0 + m.message_text_left;
    // The 60 floor keeps the wrap width positive in a very narrow panel.
    const double text_w = std::max(x1 - text_x - m.message_text_margin, 60.0);
    double y = rule_y + 12.0 * s;
    if (const Message* found = lookup_message(app, thread)) {
        const Message root = *found;
        const double bottom = draw_compact_message(app, paint, root, lx, text_x, text_w, y);
        app.popups.message_rects.emplace_back(root.id, Rect{x0, y, x1, bottom});
        const std::size_t count = thread_replies(app, thread).size();
        // For example, a count of 1 gives "1 reply" and a count of 3 gives "3 replies"; the two
        // hairlines each stop 10 * s short of the centred label.
        const std::string label = std::to_string(count) + (count == 1 ? " reply" : " replies");
        const double w = paint.text.measure(label, 11.5f).width;
        const double mx = (x0 + x1) / 2.0;
        const double hy = bottom + 14.0 * s;
        paint.stroke_hline(lx, mx - w / 2.0 - 10.0 * s, hy, theme.hairline);
        paint.stroke_hline(mx + w / 2.0 + 10.0 * s, x1 - m.text_left, hy, theme.hairline);
        paint.draw_text(label, theme.secondary_text, 11.5f, mx - w / 2.0, hy - 7.0 * s);
        // Replies start 30 * s below the root, leaving room for the divider drawn 14 * s below it.
        y = bottom + 30.0 * s;
    }
    // Copies: drawing reads the app while it paints.
    std::vector<Message> replies;
    // thread_replies yields indexes into view.messages.
    for (const std::uint32_t i : thread_replies(app, thread)) replies.push_back(app.view.messages[i]);
    for (const Message& reply : replies) {
        const double top = y;
        y = draw_compact_message(app, paint, reply, lx, text_x, text_w, y);
        // Each message's id and painted band are recorded so pointer events can find the message
        // under them.
        app.popups.message_rects.emplace_back(reply.id, Rect{x0, top, x1, y});
    }
    paint.scene.pop_layer();

    const Rect composer_area{x0 + m.inset, y1 - m.composer_height, x1 - m.inset, y1 - m.inset};
    if (app.identity.permissions.check(welm_ui::AccessRequest::Write)) {
        // An edit in progress takes focus away from the thread composer.
        const bool focused = !app.selection.editing_message && app.selection.thread_composer_focused;
        const bool has_content = !is_blank(app.inputs.thread_composer.text());
        const Rect input_rect =
            draw_composer(app, paint, composer_area, has_content, focused, UiTarget::FocusThread{}, false);
        // The input's viewport follows the rect that draw_composer returned, and it moves before
        // the input draws.
        shift_input_viewport(app.inputs.thread_composer, input_rect);
        app.inputs.thread_composer.set_focus(focused);
        welm_ui::Painter painter{paint.scene, paint.transform, paint.text, paint.theme, context};
        app.inputs.thread_composer.draw(painter);
    } else {
        draw_view_only_notice(paint, composer_area);
        // Without write access the composer is not drawn, so it also gives up focus.
        app.inputs.thread_composer.set_focus(false);
    }
}

}  // namespace

std::vector<PeopleRow> people_rows(const ChatState& app) {
    // Channel ids in a fixed order, so someone listed in two calls always shows the same one.
    std::map<std::string, const std::vector<CallParticipant>*> calls;
    // Copying the pointers into a std::map sorts the calls by channel id.
    for (const auto& [channel_id, participants] : app.view.voice_members) calls.emplace(channel_id, &participants);
    std::map<std::string, std::string, std::less<>> voice;
    for (const auto& [channel_id, participants] : calls) {
        const Channel* channel = lookup_channel(app.view, channel_id);
        // When the channel can't be found, its id is shown as the name.
        const std::string name = channel != nullptr ? channel->name : channel_id;
        // A user listed in several calls keeps the name from the last channel id in sorted order.
        for (const CallParticipant& participant : *participants) voice[participant.user] = name;
    }

    std::vector<PeopleRow> rows;
    rows.reserve(app.view.people.size());
    for (const Person& person : app.view.people) {
        PeopleRow row{person, std::nullopt};
        if (const auto it = voice.find(person.id); it != voice.end()) row.voice_channel = it->second;
        rows.push_back(std::move(row));
    }
    const auto priority = [](const PeopleRow& row) {
        // People in voice rank 0 and everyone else ranks 1 plus the underlying value of their
        // status, so the voice group comes first and then each status group; inside a rank, names
        // sort ascending, and the stable sort keeps input order for equal names.
        return row.voice_channel ? 0 : 1 + static_cast<int>(row.person.status);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const PeopleRow& a, const PeopleRow& b) {
        const int pa = priority(a);
        const int pb = priority(b);
        if (pa != pb) return pa < pb;
        return a.person.name < b.person.name;
    });
    return rows;
}

std::string person_status_line(const PeopleRow& row) {
    // The voice channel's name replaces the presence label.
    std::string line = row.voice_channel ? "\xF0\x9F\x94\x8A In voice \xC2\xB7 " + *row.voice_channel
                                         : std::string(presence_label(row.person.status));
    constexpr std::size_t kFingerprintDigits = 8;
    // Keys shorter than 8 characters add nothing; a key "abcdef1234" appends " · key abcdef12".
    if (row.person.key.size() >= kFingerprintDigits)
        line += " \xC2\xB7 key " + row.person.key.substr(0, kFingerprintDigits);
    return line;
}

namespace {

// Below the people, while this copy replicates: each listed copy and how its connection stands.
void draw_copies(const ChatState& app, const PaintContext& paint, const Rect& area, double g) {
    const std::vector<PeerLine> peers = peer_lines(app.memory.sync_status, unix_now_secs());
    // An empty peer list draws nothing, not even the rule or the heading.
    if (peers.empty()) return;
    const welm_ui::Theme& theme = paint.theme;
    double t = area.top + 8.0 * g;
    // If the rule, the heading and one row (52 * g in all) would not fit above the area's bottom,
    // nothing is drawn.
    if (t + 52.0 * g > area.bottom) return;
    paint.stroke_hline(area.left + RightPanelMetrics::people_inset, area.right - RightPanelMetrics::people_inset, t,
                       theme.hairline);
    t += 10.0 * g;
    paint.draw_text("Copies", theme.secondary_text, welm_ui::weight::semibold, 11.5f, area.left + 16.0, t);
    t += 22.0 * g;
    // The 50 subtracted leaves room for the status dot at the left and a margin at the right.
    const double text_w = area.width() - 50.0;
    for (const PeerLine& peer : peers) {
        // Rows that would cross the area's bottom are dropped, along with every row after them.
        if (t + 22.0 * g > area.bottom) break;
        const double cy = t + 8.0 * g;
        paint.fill_rounded_rect(Rect{area.left + 18.0, cy - 4.0, area.left + 26.0, cy + 4.0},
                                peer.connected ? theme.online : theme.secondary_text, 4.0);
        paint.draw_text(paint.fit_text(peer.short_id + " \xC2\xB7 " + peer.state, 12.0f, text_w),
                        peer.connected ? theme.primary_text : theme.secondary_text, 12.0f, area.left + 34.0, t);
        t += 22.0 * g;
    }
}

void draw_people_panel(ChatState& app, const PaintContext& paint, const Rect& panel) {
    const welm_ui::Theme& theme = paint.theme;
    const double x0 = panel.left;
    const double y0 = panel.top;
    const double x1 = panel.right;
    const double y1 = panel.bottom;

    // Rows and the lines in them grow with the text.
    const double g = line_scale(app.layout);
    // Metrics take the raw text scale, while g takes the line scale used for offsets inside each
    // row.
    const Metrics m = Metrics::at(app.layout.text_scale);
    const std::vector<PeopleRow> rows = people_rows(app);
    // The title and noun switch to "Collaborators" when at least one person is an agent.
    const bool agents = std::any_of(app.view.people.begin(), app.view.people.end(), [](const Person& p) { return p.agent; });
    paint.draw_text(agents ? "Collaborators" : "People", theme.primary_text, 15.0f, x0 + 16.0, y0 + 12.0 * g);
    const std::size_t n = app.view.people.size();
    const char* noun = agents ? (n == 1 ? "collaborator" : "collaborators") : (n == 1 ? "person" : "people");
    const auto ws = std::find_if(app.view.workspaces.begin(), app.view.workspaces.end(),
                                 [&](const Workspace& w) { return w.id == app.selection.selected_workspace; });
    // The workspace name is empty when the selected workspace is not in the view.
    const std::string subtitle = std::to_string(n) + " " + noun + " \xC2\xB7 " +
                                 (ws != app.view.workspaces.end() ? ws->name : std::string());
    paint.draw_text(paint.fit_text(subtitle, 11.5f, (x1 - x0) - 70.0), theme.secondary_text, 11.5f, x0 + 16.0,
                    y0 + 31.0 * g);

    const Rect close{x1 - 40.0, y0 + 12.0, x1 - 12.0, y0 + 40.0};
    paint.fill_rounded_rect(close, welm_ui::Colors::lift(theme, 0.72), 8.0);
    draw_centered(paint, "\xE2\x9C\x95", theme.primary_text, 14.0f, close);
    // The close button toggles the whole right flap instead of closing a thread.
    push_hit_target(app.popups, close, UiTarget::ToggleRightFlap{});

    paint.stroke_hline(x0 + m.people_inset, x1 - m.people_inset, y0 + m.people_header,
                       theme.hairline);
    // The clip starts at the header rule and stays open through the copies, which are drawn inside
    // it.
    paint.push_clip(Rect{x0, y0 + m.people_header, x1, y1});
    const double text_w = x1 - x0 - 74.0;
    const double row_height = m.person_height;
    double t = y0 + m.first_person;
    for (const PeopleRow& row : rows) {
        // Only whole rows are drawn: the first row that would cross the bottom ends the list.
        if (t + row_height > y1) break;
        const Person& person = row.person;
        if (app.selection.highlighted_person == person.id) {
            paint.fill_rounded_rect(Rect{x0 + m.row_inset, t, x1 - m.row_inset, t + row_height},
                                    welm_ui::Colors::lift(theme, 0.55), 10.0);
        }
        paint.draw_avatar(person.name, static_cast<std::uint64_t>(person.color_idx), person.status,
                          x0 + m.avatar_x, t + 23.0 * g, 16.0);
        std::string name = person.name;
        // The self check comes first, so an agent that is the user shows " (you)".
        if (is_self_id(app.identity, person.id)) {
            name += " (you)";
        } else if (person.agent) {
            name += " (agent)";
        }
        paint.draw_text(paint.fit_text(name, 14.0f, text_w), theme.primary_text,
                        welm_ui::weight::semibold, 14.0f, x0 + m.person_text_x, t + 9.0 * g);
        paint.draw_text(paint.fit_text(person_status_line(row), 11.5f, text_w),
                        row.voice_channel ? theme.online : theme.secondary_text, 11.5f,
                        x0 + m.person_text_x, t + m.person_status_line);
        t += row_height;
    }
    // The copies start just below the last row drawn.
    draw_copies(app, paint, Rect{x0, t, x1, y1}, g);
    paint.scene.pop_layer();
}

}  // namespace

// The override is saved only when no thread is open yet, so moving from one thread to another
// keeps the value from before the first; the panel is then forced open.
void open_thread_in_panel(ChatState& app, const std::string& msg) {
    if (!app.selection.open_thread) app.selection.panel_override_before_thread = app.layout.right_panel.override_open;
    app.selection.open_thread = msg;
    app.layout.right_panel.override_open = true;
}

// Focus is cleared on every call; the override is restored and its saved copy cleared only when a
// thread was open.
void close_thread(ChatState& app) {
    app.selection.thread_composer_focused = false;
    if (!app.selection.open_thread) return;
    app.selection.open_thread.reset();
    app.layout.right_panel.override_open = std::exchange(app.selection.panel_override_before_thread, std::nullopt);
}

// The panel counts as visible while its target is open or while its clamped openness is still
// above 0.001 as it closes.
bool right_panel_visible(const LayoutAndAnimation& layout) {
    return panel_target(layout.right_panel, layout.compact) ||
           std::clamp(layout.right_panel.value, 0.0, 1.0) > 0.001;
}

// Only the compact layout lets an open thread cover the window, and only while the panel shows.
bool thread_fills_window(const ChatState& app) {
    return app.layout.compact && app.selection.open_thread.has_value() && right_panel_visible(app.layout);
}

// Paints the panel surface and a one-pixel hairline along its left edge, then hands off to the
// thread view or the people view.
void draw_right_panel(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    if (!right_panel_visible(app.layout)) return;
    const Rect panel = right_panel_rect(app);
    paint.fill_rect(panel, paint.theme.panel_surface);
    paint.scene.stroke(welm_ui::Line{{panel.left, panel.top}, {panel.left, panel.bottom}}, welm_ui::StrokeStyle{1.0},
                       paint.theme.hairline, paint.transform);
    if (app.selection.open_thread) {
        draw_thread_panel(app, paint, context, panel);
    } else {
        draw_people_panel(app, paint, panel);
    }
}

}  // namespace chat
