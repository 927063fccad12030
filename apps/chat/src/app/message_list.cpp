#include "app/message_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/cards.h"
#include "app/paint/attachment_size.h"
#include "app/paint/colors.h"
#include "app/ui_target.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "model/clock.h"
#include "welm_ui/context.h"
#include "welm_ui/scene.h"

namespace chat {
namespace {

using welm_ui::Color;
using welm_ui::Rect;
using welm_ui::RichRun;

constexpr float kBodySize = 15.0f;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kGroupGapSecs = 300;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::array<std::uint8_t, 3> to_rgb8(Color c) {
    const auto channel = [](float v) -> std::uint8_t {
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 255.0));
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

bool on_char_boundary(std::string_view text, std::size_t index) {
    return index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

std::string replies_label(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

// Draws `text` centred in `rect`.
void draw_centered(const PaintContext& paint, std::string_view text, Color color, std::uint8_t weight, float size,
                   const Rect& rect) {
    const welm_ui::TextSize m = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, (rect.left + rect.right) / 2.0 - m.width / 2.0,
                    (rect.top + rect.bottom) / 2.0 - m.height / 2.0);
}

std::string selected_channel_name(const ChatApp& app) {
    const Channel* channel = lookup_channel(app, app.selected_channel);
    return channel != nullptr ? channel->name : std::string();
}

// Measured body height: the edit input's text while editing, else the (rich) text.
double measure_body(const ChatApp& app, const PaintContext& paint, const Message& message, bool editing,
                    double wrap) {
    if (editing) {
        const double h = paint.text.measure_wrapped(app.edit_input.text(), kBodySize, welm_ui::weight::regular, wrap)
                             .height;
        return std::max(h, 19.0);
    }
    if (message.text.empty()) return 0.0;
    if (message.mentions.empty()) {
        return paint.text.measure_wrapped(message.text, kBodySize, welm_ui::weight::regular, wrap).height;
    }
    const std::vector<RichRun> runs = message_rich_text(app, message, paint.theme, paint.theme.window_background);
    return shape_rich_text(paint.text, runs, wrap).height();
}

void draw_empty_state(const ChatApp& app, const PaintContext& paint, const Rect& list) {
    const welm_ui::Theme& theme = paint.theme;
    const double c = (list.left + list.right) / 2.0;
    const double cy = list.top + std::min(list.height() / 2.0, 220.0);
    paint.fill_circle(c, cy, 30.0, welm_ui::Colors::lift(theme, 0.35));
    draw_centered(paint, "#", theme.secondary_text, welm_ui::weight::bold, 30.0f, Rect{c, cy, c, cy});
    const std::string title = "#" + selected_channel_name(app);
    const welm_ui::TextSize tw = paint.text.measure_weighted(title, 20.0f, welm_ui::weight::bold);
    paint.draw_text(title, theme.primary_text, welm_ui::weight::bold, 20.0f, c - tw.width / 2.0, cy + 46.0);
    const std::string hint = app.permissions.check(welm_ui::AccessRequest::Write)
                                 ? "This is the start of " + title + ". Write the first message to begin."
                                 : "There are no messages in " + title + " yet.";
    const welm_ui::TextSize hw = paint.text.measure(hint, 13.0f);
    paint.draw_text(hint, theme.secondary_text, 13.0f, c - hw.width / 2.0, cy + 76.0);
}

// Geometry shared by the painting of one row.
struct ListColumns {
    double left;
    double right;
    double body_left;
    double wrap;
};

void draw_edit_box(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context, const ListColumns& cols,
                   double b, double body, double& body_end) {
    const welm_ui::Theme& theme = paint.theme;
    const double BL = cols.body_left;
    const double W = cols.wrap;
    const Rect box{BL - 8.0, b, BL + W + 8.0, b + body + 16.0};
    paint.fill_rounded_rect(box, theme.control_surface, 10.0);
    paint.stroke_rounded_rect(box, theme.input_outline, 10.0, 1.6);
    app.edit_input.set_placeholder("Edit message\xE2\x80\xA6");
    // The input pads its text by 4, so its text starts at the body column and wraps at W, as
    // the box was measured, 8 inside the box's outline.
    shift_input_viewport(app.edit_input, Rect{BL - 4.0, b, BL + W + 4.0, box.bottom});
    app.edit_input.set_focus(true);
    welm_ui::Painter painter{paint.scene, paint.transform, paint.text, paint.theme, context};
    app.edit_input.draw(painter);
    push_hit_target(app, box, UiTarget::FocusEdit{});

    const double g = box.bottom + 2.0;
    paint.draw_text("Enter to save \xC2\xB7 Esc to cancel", theme.secondary_text, 11.0f, BL, g + 4.0);
    const Rect save{BL + W - 48.0, g, BL + W + 8.0, g + 24.0};
    paint.fill_rounded_rect(save, theme.accent, 7.0);
    draw_centered(paint, "Save", Color::white(), welm_ui::weight::semibold, 12.5f, save);
    push_hit_target(app, save, UiTarget::EditSave{});
    const Rect cancel{BL + W - 118.0, g, BL + W - 56.0, g + 24.0};
    paint.fill_rounded_rect(cancel, welm_ui::Colors::lift(theme, 0.72), 7.0);
    draw_centered(paint, "Cancel", theme.primary_text, welm_ui::weight::regular, 12.5f, cancel);
    push_hit_target(app, cancel, UiTarget::EditCancel{});
    body_end = box.bottom + 30.0 * static_cast<double>(app.text_scale);
}

void draw_reactions(ChatApp& app, const PaintContext& paint, const Message& message, double x, double y) {
    const welm_ui::Theme& theme = paint.theme;
    for (const Reaction& reaction : message.reactions) {
        const std::string label = reaction.emoji + "  " + std::to_string(reaction.users.size());
        const double w = paint.text.measure(label, 12.5f).width;
        const Rect pill{x, y, x + w + 20.0, y + 26.0};
        const bool mine = std::any_of(reaction.users.begin(), reaction.users.end(),
                                      [&](const std::string& user) { return is_self_id(app, user); });
        if (mine) {
            paint.fill_rounded_rect(pill, theme.accent.scaled_alpha(0.22f), 13.0);
            paint.stroke_rounded_rect(pill, theme.accent, 13.0, 1.0);
        } else {
            paint.fill_rounded_rect(pill, welm_ui::Colors::lift(theme, 0.35), 13.0);
        }
        paint.draw_text(label, mine ? theme.accent_text : theme.primary_text, 12.5f, x + 10.0, y + 5.0);
        push_hit_target(app, pill, UiTarget::Reaction{message.id, reaction.emoji});
        x = pill.right + 6.0;
    }
    const Rect add{x, y, x + 34.0, y + 26.0};
    paint.fill_rounded_rect(add, welm_ui::Colors::lift(theme, 0.35), 13.0);
    draw_centered(paint, "\xE2\x98\xBA", theme.secondary_text, welm_ui::weight::regular, 14.0f, add);
    push_hit_target(app, add, UiTarget::AddReaction{message.id, welm_ui::Point{x, y + 30.0}});
}

void draw_thread_summary(ChatApp& app, const PaintContext& paint, const Message& message, const ListColumns& cols,
                         double t) {
    const welm_ui::Theme& theme = paint.theme;
    const double BL = cols.body_left;
    const Rect box{BL, t, BL + std::min(cols.wrap, 360.0), t + 38.0};
    if (app.open_thread == message.id) {
        paint.fill_rounded_rect(box, theme.accent.scaled_alpha(0.14f), 10.0);
        paint.stroke_rounded_rect(box, theme.accent.scaled_alpha(0.5f), 10.0, 1.0);
    } else {
        paint.fill_rounded_rect(box, welm_ui::Colors::lift(theme, 0.35), 10.0);
    }
    const std::vector<std::string> authors = thread_reply_authors(app.messages, message.id);
    const std::size_t slots = std::min<std::size_t>(authors.size(), 3);
    for (std::size_t k = 0; k < slots; ++k) {
        const Person* person = lookup_person(app, authors[k]);
        if (person == nullptr) continue;
        const double cx = BL + 25.0 + 17.0 * static_cast<double>(k);
        const double cy = t + 19.0;
        paint.fill_circle(cx, cy, 13.0, theme.panel_surface);
        paint.draw_avatar(person->name, static_cast<std::uint64_t>(person->color_idx), std::nullopt, cx, cy, 11.0);
    }
    const std::size_t count = thread_reply_count(app.messages, message.id);
    paint.draw_text(replies_label(count), theme.link_text, 13.0f, BL + 14.0 + 17.0 * static_cast<double>(slots) + 8.0,
                    t + 11.0);
    const std::string last = "last reply " + clock_label(latest_reply_time(app.messages, message.id));
    const double lw = paint.text.measure(last, 11.0f).width;
    paint.draw_text(last, theme.secondary_text, 11.0f, box.right - lw - 14.0, t + 13.0);
    push_hit_target(app, box, UiTarget::OpenThread{message.id});
}

void draw_row(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context, const ListColumns& cols,
              const MessageRow& row, double row_height, double y) {
    const Message* found = lookup_message(app, row.message_id);
    if (found == nullptr) return;
    // Painting may push targets and draw inputs; the message itself is not changed, but keep a
    // copy so the row never reads through a pointer into a list that something reloads.
    const Message message = *found;
    const welm_ui::Theme& theme = paint.theme;
    const double L = cols.left;
    const double R = cols.right;
    const double BL = cols.body_left;
    const double W = cols.wrap;

    if (app.reveal_message == message.id) {
        paint.fill_rounded_rect(Rect{L + 4.0, y, R - 4.0, y + row_height}, welm_ui::Colors::lift(theme, 0.45), 8.0);
    }

    double b = y + 3.0;
    if (row.header) {
        const Person* person = lookup_person(app, message.author);
        const std::uint64_t slot = person != nullptr ? static_cast<std::uint64_t>(person->color_idx) : 0;
        if (person != nullptr) {
            paint.draw_avatar(person->name, slot, person->status, L + 36.0, y + 34.0, 20.0);
        } else {
            paint.draw_avatar("?", 0, std::nullopt, L + 36.0, y + 34.0, 20.0);
        }
        const std::string name = person_display_name(app, message.author);
        const welm_ui::Size nsize = paint.draw_text(name, palette_color(theme, slot), welm_ui::weight::semibold,
                                                    14.5f, BL, y + 14.0);
        paint.draw_text(clock_label(message.ts), theme.secondary_text, 11.5f, BL + nsize.width + 10.0, y + 17.0);
        b = y + 36.0;
    }

    double body_end = b;
    if (row.editing) {
        draw_edit_box(app, paint, context, cols, b, row.body_height, body_end);
    } else if (!message.text.empty()) {
        if (message.mentions.empty()) {
            welm_ui::TextStyle style;
            style.size = kBodySize;
            style.wrap_width = W;
            const welm_ui::TextLayout layout = paint.text.layout(message.text, style);
            paint.text.draw_layout(paint.scene, paint.transform.translated(BL, b), layout, theme.primary_text);
        } else {
            const std::vector<RichRun> runs = message_rich_text(app, message, theme, theme.window_background);
            const welm_ui::RichTextLayout layout = shape_rich_text(paint.text, runs, W);
            paint.text.draw_rich(paint.scene, paint.transform.translated(BL, b), layout, theme.primary_text);
        }
        body_end = b + row.body_height + 2.0;
    }

    // Every message has a menu while writing is allowed (react, reply); one's own always has one.
    if (!row.editing &&
        (is_self_id(app, message.author) || app.permissions.check(welm_ui::AccessRequest::Write))) {
        push_hit_target(app, Rect{L, row.header ? y + 14.0 : y + 3.0, R, body_end},
                        UiTarget::MessageMenu{message.id});
    }

    double cur = body_end;
    if (message.edited && !row.editing) {
        const std::string_view mark = "(edited) \xC2\xB7 view history";
        const welm_ui::Size size = paint.draw_text(mark, theme.secondary_text, 11.5f, BL, cur);
        push_hit_target(app, Rect{BL, cur, BL + size.width + 4.0, cur + 16.0},
                        UiTarget::EditHistory{message.id, welm_ui::Point{BL, cur + 18.0}});
        cur += row.edited_height;
    }
    if (message.attachment) {
        draw_attachment_card(app, paint, *message.attachment, BL, cur, W);
        cur += row.attachment_height;
    }
    if (!message.reactions.empty()) {
        draw_reactions(app, paint, message, BL, cur);
        cur += row.reactions_height;
    }
    if (row.thread_height > 0.0) draw_thread_summary(app, paint, message, cols, cur);
}

void draw_day_label(const PaintContext& paint, const ListColumns& cols, std::int64_t first_time, double top) {
    const std::string label = day_label(first_time, unix_now_secs());
    const double w = paint.text.measure(label, 11.5f).width;
    const double mid = (cols.left + cols.right) / 2.0;
    const double y = top + 18.0;
    paint.stroke_hline(cols.left + 24.0, mid - w / 2.0 - 14.0, y, paint.theme.hairline);
    paint.stroke_hline(mid + w / 2.0 + 14.0, cols.right - 24.0, y, paint.theme.hairline);
    paint.draw_text(label, paint.theme.secondary_text, 11.5f, mid - w / 2.0, top + 11.0);
}

void draw_jump_to_latest(ChatApp& app, const PaintContext& paint, const Rect& list) {
    const double s = std::min(static_cast<double>(app.text_scale), 1.35);
    const std::string_view label = "\xE2\x86\x93 Jump to latest";
    const double w = paint.text.measure(label, 12.5f).width;
    const double width = std::max(28.0 * s + w, 152.0);
    const Rect button{list.right - 16.0 - width, list.bottom - 14.0 - 36.0 * s, list.right - 16.0,
                      list.bottom - 14.0};
    paint.fill_rounded_rect(button.inflated(3.0), Color::black().with_alpha(74.0f / 255.0f), 12.0);
    paint.fill_rounded_rect(button, paint.theme.accent, 10.0);
    draw_centered(paint, label, Color::white(), welm_ui::weight::semibold, 12.5f, button);
    const double middle = (button.top + button.bottom) / 2.0;
    push_hit_target(app, Rect{button.left, middle - 22.0, button.right, middle + 22.0}, UiTarget::JumpToLatest{});
}

}  // namespace

std::vector<MessageGroup> group_messages(std::span<const Message> messages) {
    std::vector<MessageGroup> groups;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& message = messages[i];
        if (message.parent) continue;
        if (!groups.empty() && groups.back().author == message.author) {
            const std::int64_t last = messages[groups.back().indices.back()].ts;
            // Compared without subtracting, so times far apart cannot overflow.
            const bool close = message.ts >= last ? message.ts - kGroupGapSecs <= last
                                                  : last - kGroupGapSecs <= message.ts;
            if (close) {
                groups.back().indices.push_back(i);
                continue;
            }
        }
        groups.push_back(MessageGroup{message.author, {i}});
    }
    return groups;
}

std::size_t thread_reply_count(std::span<const Message> messages, std::string_view parent_id) {
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const Message& m) { return m.parent && *m.parent == parent_id; }));
}

std::vector<std::string> thread_reply_authors(std::span<const Message> messages, std::string_view parent_id) {
    std::vector<std::string> authors;
    for (const Message& m : messages) {
        if (!m.parent || *m.parent != parent_id) continue;
        if (std::find(authors.begin(), authors.end(), m.author) == authors.end()) authors.push_back(m.author);
    }
    return authors;
}

std::int64_t latest_reply_time(std::span<const Message> messages, std::string_view parent_id) {
    std::optional<std::int64_t> latest;
    for (const Message& m : messages) {
        if (m.parent && *m.parent == parent_id) latest = std::max(latest.value_or(m.ts), m.ts);
    }
    return latest.value_or(0);
}

std::string clock_label(std::int64_t unix_time) {
    std::int64_t of_day = unix_time % kSecondsPerDay;
    if (of_day < 0) of_day += kSecondsPerDay;
    char out[8];
    std::snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(of_day / 3600), static_cast<int>(of_day % 3600 / 60));
    return out;
}

std::string day_label(std::int64_t unix_time, std::int64_t now) {
    // Each quotient is within ±1.1e14, so the difference cannot overflow.
    const std::int64_t days = floor_div(now, kSecondsPerDay) - floor_div(unix_time, kSecondsPerDay);
    if (days < 1) return "Today";
    if (days == 1) return "Yesterday";
    return std::to_string(days) + " days ago";
}

double message_row_height(const MessageRow& row) {
    double body = 0.0;
    if (row.editing) {
        body = row.body_height + 16.0 + row.edit_controls_height;
    } else if (row.body_height > 0.0) {
        body = row.body_height + 2.0;
    }
    return (row.header ? 36.0 : 3.0) + body + row.edited_height + row.attachment_height + row.reactions_height +
           row.thread_height + 4.0;
}

std::vector<RichRun> message_rich_text(const ChatApp& app, const Message& message, const welm_ui::Theme& theme,
                                       Color background) {
    const std::string_view text = message.text;
    std::vector<Mention> mentions = message.mentions;
    std::stable_sort(mentions.begin(), mentions.end(),
                     [](const Mention& a, const Mention& b) { return a.start < b.start; });

    std::vector<RichRun> runs;
    std::size_t cursor = 0;
    for (const Mention& mention : mentions) {
        if (mention.start < cursor) continue;
        const std::uint64_t end = mention.len > std::numeric_limits<std::uint64_t>::max() - mention.start
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : mention.start + mention.len;
        if (end > text.size()) continue;
        const auto start = static_cast<std::size_t>(mention.start);
        const auto stop = static_cast<std::size_t>(end);
        if (!on_char_boundary(text, start) || !on_char_boundary(text, stop)) continue;

        if (start > cursor) runs.push_back(RichRun{std::string(text.substr(cursor, start - cursor)), {}, {}, false});
        const std::uint32_t packed = user_color_for(app, mention.user);
        const Color c = Color::rgb8(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
        RichRun run{std::string(text.substr(start, stop - start)), {}, {}, true};
        if (is_self_id(app, mention.user)) {
            const Color tint = contrast_toward(mix_colors(c, background, 0.78), c, background, 3.0);
            run.background = to_rgb8(tint);
            run.color = to_rgb8(ensure_contrast(theme.primary_text, tint, theme.primary_text, 4.5));
        } else {
            run.color = to_rgb8(ensure_contrast(c, background, c, 4.5));
        }
        runs.push_back(std::move(run));
        cursor = stop;
    }
    runs.push_back(RichRun{std::string(text.substr(cursor)), {}, {}, false});
    return runs;
}

welm_ui::RichTextLayout shape_rich_text(welm_ui::TextRenderer& text, std::span<const RichRun> runs,
                                        double wrap_width) {
    return welm_ui::RichTextLayout::shape(text, runs, kBodySize, wrap_width, 25.0f / 28.0f);
}

std::uint32_t user_color_for(const ChatApp& app, std::string_view person_id) {
    const auto kept = app.user_colors.find(std::string(person_id));
    const Color c = kept != app.user_colors.end() ? kept->second : welm_ui::presence::user_color(person_id);
    const std::array<std::uint8_t, 3> rgb = to_rgb8(c);
    return static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
           static_cast<std::uint32_t>(rgb[2]) << 16;
}

double settle_list_scroll(ChatApp& app, std::span<const MessageRow> rows, std::span<const double> row_heights,
                          double list_top, double list_bottom, double content_height) {
    if (!app.stick_to_bottom && !app.reveal_pending && app.list_content_height > 0.0) {
        app.scroll_offset += content_height - app.list_content_height;
    }
    const double base = content_height > list_bottom - list_top ? list_bottom - content_height : list_top;
    const double lowest = std::min(list_bottom - content_height, list_top);
    if (app.reveal_pending) {
        if (app.reveal_message) {
            double above = 0.0;
            for (std::size_t i = 0; i < rows.size() && i < row_heights.size(); ++i) {
                if (rows[i].message_id == *app.reveal_message) {
                    app.scroll_offset =
                        (list_top + list_bottom) / 2.0 - base - (36.0 + above + row_heights[i] / 2.0);
                    break;
                }
                above += row_heights[i];
            }
        }
        app.reveal_pending = false;
    }
    // A scroll offset that is not a number (it never should be) falls back to the newest end.
    if (!std::isfinite(app.scroll_offset)) app.scroll_offset = 0.0;
    const double top = std::clamp(base + app.scroll_offset, lowest, list_top);
    app.scroll_offset = top - base;
    app.list_content_height = content_height;
    app.stick_to_bottom = app.scroll_offset <= 0.5;
    return top;
}

void draw_conversation_header(ChatApp& app, const PaintContext& paint) {
    const welm_ui::Theme& theme = paint.theme;
    const double s = app.text_scale;
    const Rect header = conversation_header_rect(app);
    const double X0 = header.left;
    const double X1 = header.right;
    const double M = (header.top + header.bottom) / 2.0;

    double limit = X1;
    if (has_other_people(app)) {
        const bool large = s > 1.25;
        const double call_w = large ? 132.0 : 84.0;
        const double people_w = large ? 56.0 : 52.0;
        const double pill_h = large ? 44.0 : 32.0;
        const double label_y = large ? M - 12.0 : M - 8.0;
        const Rect call{X1 - 16.0 - call_w, M - pill_h / 2.0, X1 - 16.0, M + pill_h / 2.0};
        const Rect people{call.left - 8.0 - people_w, M - pill_h / 2.0, call.left - 8.0, M + pill_h / 2.0};

        if (app.call_view.call_active) {
            paint.fill_rounded_rect(call, theme.accent, 8.0);
            paint.draw_text("\xE2\x97\x8F In call", Color::white(), 12.5f, call.left + 12.0, label_y);
        } else {
            paint.fill_rounded_rect(call, welm_ui::Colors::lift(theme, 0.72), 8.0);
            paint.draw_text("\xF0\x9F\x93\xB9 Call", theme.primary_text, 12.5f, call.left + 12.0, label_y);
        }
        push_hit_target(app, Rect{call.left, M - 22.0, call.right, M + 22.0}, UiTarget::StartCall{});

        const bool panel_open = panel_target(app.right_panel, app.compact);
        paint.fill_rounded_rect(people, panel_open ? theme.accent.scaled_alpha(0.22f) : welm_ui::Colors::lift(theme, 0.35),
                                8.0);
        paint.draw_text("\xF0\x9F\x91\xA5 " + std::to_string(app.people.size()),
                        panel_open ? theme.accent_text : theme.secondary_text, 12.5f, people.left + 9.0, label_y);
        push_hit_target(app, Rect{people.left, M - 22.0, people.right, M + 22.0}, UiTarget::ToggleRightFlap{});
        limit = people.left;
    }

    const double x = !app.narrow && panel_target(app.left_panel, app.narrow) ? X0 + 18.0 : X0 + 54.0;
    const Channel* channel = lookup_channel(app, app.selected_channel);
    const bool voice = channel != nullptr && channel->kind == ChannelKind::Voice;
    paint.draw_text(voice ? "\xF0\x9F\x94\x8A" : "#", theme.secondary_text, 18.0f, x, M - 11.0);
    if (channel == nullptr) return;

    const std::string name = paint.fit_text(channel->name, 17.0f, std::max(limit - 12.0 - (x + 22.0), 0.0));
    const welm_ui::Size name_size = paint.draw_text(name, theme.primary_text, welm_ui::weight::bold, 17.0f, x + 22.0,
                                                    M - 11.0);

    std::string subtitle;
    if (app.inbox_mode) {
        const auto ws = std::find_if(app.workspaces.begin(), app.workspaces.end(),
                                     [&](const Workspace& w) { return w.id == channel->workspace; });
        const std::string ws_name = ws != app.workspaces.end() ? ws->name : std::string("Welm workspace");
        subtitle = channel->topic.empty() ? "From " + ws_name : ws_name + " \xC2\xB7 " + channel->topic;
    } else {
        subtitle = channel->topic;
    }
    const double start = x + 22.0 + name_size.width + 18.0;
    const double room = limit - 12.0 - start;
    if (subtitle.empty() || room < 48.0) return;
    paint.draw_text(paint.fit_text(subtitle, 13.0f, room), theme.secondary_text, 13.0f, start, M - 7.0);
}

void draw_message_list(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context,
                       const welm_ui::Rect& list_rect) {
    const double s = app.text_scale;
    const double L = list_rect.left;
    const double R = list_rect.right;
    const ListColumns cols{L, R, L + 70.0, std::max(R - (L + 70.0) - 18.0, 80.0)};

    if (app.messages.empty()) {
        draw_empty_state(app, paint, list_rect);
        return;
    }

    std::vector<MessageRow> rows;
    std::vector<double> heights;
    double content = 36.0;
    for (const MessageGroup& group : group_messages(app.messages)) {
        for (std::size_t k = 0; k < group.indices.size(); ++k) {
            const Message& message = app.messages[group.indices[k]];
            MessageRow row;
            row.message_id = message.id;
            row.editing = app.editing_message == message.id;
            row.header = k == 0;
            row.body_height = measure_body(app, paint, message, row.editing, cols.wrap);
            row.attachment_height =
                message.attachment ? attachment_block_height(*message.attachment, cols.wrap, s) : 0.0;
            row.reactions_height = message.reactions.empty() ? 0.0 : 32.0 * s;
            row.edited_height = message.edited && !row.editing ? 18.0 * s : 0.0;
            row.thread_height = thread_reply_count(app.messages, message.id) > 0 ? 46.0 * s : 0.0;
            row.edit_controls_height = row.editing ? 30.0 * s : 0.0;
            const double height = message_row_height(row);
            content += height;
            rows.push_back(std::move(row));
            heights.push_back(height);
        }
    }

    const double top = settle_list_scroll(app, rows, heights, list_rect.top, list_rect.bottom, content);

    // The first message of the list: the first top-level one, else the first of any kind.
    const Message* first = &app.messages.front();
    if (!rows.empty()) {
        if (const Message* m = lookup_message(app, rows.front().message_id)) first = m;
    }
    draw_day_label(paint, cols, first->ts, top);

    double y = top + 36.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        draw_row(app, paint, context, cols, rows[i], heights[i], y);
        y += heights[i];
    }

    if (!app.stick_to_bottom) draw_jump_to_latest(app, paint, list_rect);
}

}  // namespace chat
