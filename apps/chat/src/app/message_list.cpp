#include "app/message_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/cards.h"
#include "app/message_list_metrics.h"
#include "app/message_rows.h"
#include "app/ui_target.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "model/clock.h"
#include "paint/attachment_size.h"
#include "paint/colors.h"
#include "welm_ui/context.h"
#include "welm_ui/scene.h"

namespace chat {
namespace {

using welm_ui::Color;
using welm_ui::Rect;
using welm_ui::RichRun;
using Metrics = MessageListMetrics;

constexpr float kBodySize = 15.0f;
constexpr float kRichLineFactor = 25.0f / 28.0f;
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

std::string selected_channel_name(const ChatState& app) {
    const Channel* channel = lookup_channel(app.view, app.selection.selected_channel);
    return channel != nullptr ? channel->name : std::string();
}

// The body of a message as the list lays it out: plain text, or mention runs, at 15 points
// wrapped to `wrap`; shaped once and kept by the text renderer, for measuring and drawing.
const welm_ui::TextLayout& plain_body(const PaintContext& paint, std::string_view text, double wrap) {
    welm_ui::TextStyle style;
    style.size = kBodySize;
    style.wrap_width = wrap;
    return paint.text.layout_cached(text, style);
}

const welm_ui::RichTextLayout& rich_body(const ChatState& app, const PaintContext& paint, const Message& message,
                                         double wrap) {
    const std::vector<RichRun> runs = message_rich_text(app, message, paint.theme, paint.theme.window_background);
    return paint.text.rich_layout_cached(runs, kBodySize, wrap, kRichLineFactor);
}

// Measured body height: the edit input's text while editing, else the (rich) text.
double measure_body(const ChatState& app, const PaintContext& paint, const Message& message, bool editing,
                    double wrap) {
    if (editing) {
        const double h = paint.text.measure_wrapped(app.inputs.edit_input.text(), kBodySize, welm_ui::weight::regular, wrap)
                             .height;
        return std::max(h, Metrics::min_edit_body);
    }
    if (message.text.empty()) return 0.0;
    if (message.mentions.empty()) return plain_body(paint, message.text, wrap).size().height;
    return rich_body(app, paint, message, wrap).height();
}

void draw_empty_state(const ChatState& app, const PaintContext& paint, const Metrics& m,
                      const Rect& list) {
    const welm_ui::Theme& theme = paint.theme;
    const double c = (list.left + list.right) / 2.0;
    const double cy = list.top + std::min(list.height() / 2.0, 220.0);
    paint.fill_circle(c, cy, 30.0, welm_ui::Colors::lift(theme, 0.35));
    draw_centered(paint, "#", theme.secondary_text, welm_ui::weight::bold, 30.0f, Rect{c, cy, c, cy});
    const std::string title = "#" + selected_channel_name(app);
    // Both lines stay inside the list: the title is cut, the hint wraps, and the hint's line
    // moves down as the title grows with the text.
    const double room = std::max(list.width() - 32.0, 0.0);
    const std::string shown = paint.text.measure_weighted(title, 20.0f, welm_ui::weight::bold).width > room
                                  ? paint.fit_text(title, 20.0f, room)
                                  : title;
    const welm_ui::TextSize tw = paint.text.measure_weighted(shown, 20.0f, welm_ui::weight::bold);
    paint.draw_text(shown, theme.primary_text, welm_ui::weight::bold, 20.0f, c - tw.width / 2.0,
                    cy + m.empty_title_top);
    const std::string hint = app.identity.permissions.check(welm_ui::AccessRequest::Write)
                                 ? "This is the start of " + title + ". Write the first message to begin."
                                 : "There are no messages in " + title + " yet.";
    const double hint_y = cy + m.empty_title_top + m.empty_hint_gap;
    const welm_ui::TextSize hw = paint.text.measure(hint, 13.0f);
    if (hw.width <= room) {
        paint.draw_text(hint, theme.secondary_text, 13.0f, c - hw.width / 2.0, hint_y);
        return;
    }
    welm_ui::TextStyle style;
    style.size = 13.0f;
    style.wrap_width = std::max(room, 1.0);
    style.align = welm_ui::TextAlign::Center;
    const welm_ui::TextLayout wrapped = paint.text.layout(hint, style);
    paint.text.draw_layout(paint.scene, paint.transform.translated(c - wrapped.size().width / 2.0, hint_y), wrapped,
                           theme.secondary_text);
}

// Geometry shared by the painting of one row.
struct ListColumns {
    double left;
    double right;
    double body_left;
    double wrap;
    const Metrics& m;
};

void draw_edit_box(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context, const ListColumns& cols,
                   double b, double body, double& body_end) {
    const welm_ui::Theme& theme = paint.theme;
    const Metrics& m = cols.m;
    const double BL = cols.body_left;
    const double W = cols.wrap;
    const Rect box{BL - m.edit_box_outset, b, BL + W + m.edit_box_outset,
                   b + body + m.edit_box_padding};
    paint.fill_rounded_rect(box, theme.control_surface, 10.0);
    paint.stroke_rounded_rect(box, theme.input_outline, 10.0, 1.6);
    app.inputs.edit_input.set_placeholder("Edit message\xE2\x80\xA6");
    // The input pads its text by 4, so its text starts at the body column and wraps at W, as
    // the box was measured, 8 inside the box's outline.
    shift_input_viewport(app.inputs.edit_input, Rect{BL - 4.0, b, BL + W + 4.0, box.bottom});
    app.inputs.edit_input.set_focus(true);
    welm_ui::Painter painter{paint.scene, paint.transform, paint.text, paint.theme, context};
    app.inputs.edit_input.draw(painter);
    push_hit_target(app.popups, box, UiTarget::FocusEdit{});

    const double g = box.bottom + 2.0;
    paint.draw_text("Enter to save \xC2\xB7 Esc to cancel", theme.secondary_text, 11.0f, BL, g + 4.0);
    const Rect save{BL + W - 48.0, g, BL + W + m.edit_box_outset, g + m.edit_button_height};
    paint.fill_rounded_rect(save, theme.accent, 7.0);
    draw_centered(paint, "Save", welm_ui::Colors::text_on(theme, theme.accent), welm_ui::weight::semibold, 12.5f, save);
    push_hit_target(app.popups, save, UiTarget::EditSave{});
    const Rect cancel{BL + W - 118.0, g, BL + W - 56.0, g + m.edit_button_height};
    paint.fill_rounded_rect(cancel, welm_ui::Colors::lift(theme, 0.72), 7.0);
    draw_centered(paint, "Cancel", theme.primary_text, welm_ui::weight::regular, 12.5f, cancel);
    push_hit_target(app.popups, cancel, UiTarget::EditCancel{});
    body_end = box.bottom + m.edit_controls_height;
}

ChipStyle list_chip_style() {
    ChipStyle style;
    style.padding = Metrics::reaction_padding;
    style.gap = Metrics::reaction_gap;
    style.add_width = Metrics::add_reaction_width;
    return style;
}

// The chips of the reactions from (x, y), `pitch` apart from line to line, within `width`.
void draw_reactions(ChatState& app, const PaintContext& paint, const Message& message, double x, double y,
                    double width, double pitch) {
    const welm_ui::Theme& theme = paint.theme;
    const double h = Metrics::reaction_height;
    const ChipStyle style = list_chip_style();
    const ReactionChips chips = reaction_chips(paint.text, message.reactions, width, style);
    for (std::size_t i = 0; i < chips.chips.size(); ++i) {
        const Reaction& reaction = message.reactions[i];
        const ReactionChips::Chip& chip = chips.chips[i];
        const double left = x + chip.x;
        const double top = y + pitch * chip.line;
        const Rect pill{left, top, left + chip.width, top + h};
        const bool mine = std::any_of(reaction.users.begin(), reaction.users.end(),
                                      [&](const std::string& user) { return is_self_id(app.identity, user); });
        if (mine) {
            paint.fill_rounded_rect(pill, theme.accent.scaled_alpha(0.22f), 13.0);
            paint.stroke_rounded_rect(pill, theme.accent, 13.0, 1.0);
        } else {
            paint.fill_rounded_rect(pill, welm_ui::Colors::lift(theme, 0.35), 13.0);
        }
        paint.draw_text(reaction_label(reaction, style.separator), mine ? theme.accent_text : theme.primary_text,
                        style.label_size, left + 10.0, top + 5.0);
        push_hit_target(app.popups, pill, UiTarget::Reaction{message.id, reaction.emoji});
    }
    if (chips.more) {
        const double left = x + chips.more->x;
        const double top = y + pitch * chips.more->line;
        paint.fill_rounded_rect(Rect{left, top, left + chips.more->width, top + h}, welm_ui::Colors::lift(theme, 0.35),
                                13.0);
        paint.draw_text(chips.more_label, theme.secondary_text, style.label_size, left + 10.0, top + 5.0);
    }
    if (!chips.add) return;
    const double left = x + chips.add->x;
    const double top = y + pitch * chips.add->line;
    const Rect add{left, top, left + chips.add->width, top + h};
    paint.fill_rounded_rect(add, welm_ui::Colors::lift(theme, 0.35), 13.0);
    draw_centered(paint, "\xE2\x98\xBA", theme.secondary_text, welm_ui::weight::regular, 14.0f, add);
    push_hit_target(
        app.popups, add, UiTarget::AddReaction{message.id, welm_ui::Point{left, top + Metrics::picker_anchor}});
}

void draw_thread_summary(ChatState& app, const PaintContext& paint, const Message& message, const ListColumns& cols,
                         double t, std::span<const std::uint32_t> replies) {
    const welm_ui::Theme& theme = paint.theme;
    const double BL = cols.body_left;
    const Rect box{BL, t, BL + std::min(cols.wrap, Metrics::max_summary_width),
                   t + Metrics::summary_height};
    if (app.selection.open_thread == message.id) {
        paint.fill_rounded_rect(box, theme.accent.scaled_alpha(0.14f), 10.0);
        paint.stroke_rounded_rect(box, theme.accent.scaled_alpha(0.5f), 10.0, 1.0);
    } else {
        paint.fill_rounded_rect(box, welm_ui::Colors::lift(theme, 0.35), 10.0);
    }
    // The distinct reply authors in order of first appearance, and the latest reply's time.
    std::vector<std::string> authors;
    std::int64_t latest = 0;
    for (std::size_t k = 0; k < replies.size(); ++k) {
        const Message& reply = app.view.messages[replies[k]];
        if (std::find(authors.begin(), authors.end(), reply.author) == authors.end()) authors.push_back(reply.author);
        latest = k == 0 ? reply.ts : std::max(latest, reply.ts);
    }
    const std::size_t slots = std::min<std::size_t>(authors.size(), 3);
    for (std::size_t k = 0; k < slots; ++k) {
        const Person* person = lookup_person(app.view, authors[k]);
        if (person == nullptr) continue;
        const double cx = BL + 25.0 + 17.0 * static_cast<double>(k);
        const double cy = t + 19.0;
        paint.fill_circle(cx, cy, 13.0, theme.panel_surface);
        paint.draw_avatar(person->name, static_cast<std::uint64_t>(person->color_idx), std::nullopt, cx, cy, 11.0);
    }
    paint.draw_text(replies_label(replies.size()), theme.link_text, 13.0f,
                    BL + 14.0 + 17.0 * static_cast<double>(slots) + 8.0, t + 11.0);
    const std::string last = "last reply " + clock_label(latest);
    const double lw = paint.text.measure(last, 11.0f).width;
    paint.draw_text(last, theme.secondary_text, 11.0f, box.right - lw - 14.0, t + 13.0);
    push_hit_target(app.popups, box, UiTarget::OpenThread{message.id});
}

void draw_row(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context, const ListColumns& cols,
              const MessageRow& row, double row_height, double y, const Message& found,
              std::span<const std::uint32_t> replies) {
    // Painting may push targets and draw inputs; the message itself is not changed, but keep a
    // copy so the row never reads through a pointer into a list that something reloads.
    const Message message = found;
    const welm_ui::Theme& theme = paint.theme;
    const double L = cols.left;
    const double R = cols.right;
    const double BL = cols.body_left;
    const double W = cols.wrap;
    const Metrics& m = cols.m;

    if (app.selection.reveal_message == message.id) {
        paint.fill_rounded_rect(Rect{L + 4.0, y, R - 4.0, y + row_height}, welm_ui::Colors::lift(theme, 0.45), 8.0);
    }

    app.popups.message_rects.emplace_back(message.id, Rect{L, y, R, y + row_height});
    double b = y + m.top_gap;
    if (row.header) {
        const Person* person = lookup_person(app.view, message.author);
        const std::uint64_t slot = person != nullptr ? static_cast<std::uint64_t>(person->color_idx) : 0;
        if (person != nullptr) {
            paint.draw_avatar(person->name, slot, person->status, L + m.avatar_x, y + m.avatar_y,
                              m.avatar_radius);
        } else {
            paint.draw_avatar("?", 0, std::nullopt, L + m.avatar_x, y + m.avatar_y,
                              m.avatar_radius);
        }
        const std::string name = person_display_name(app, message.author);
        const welm_ui::Size nsize = paint.draw_text(
            name, palette_color(theme, slot), welm_ui::weight::semibold, 14.5f, BL, y + m.name_top);
        paint.draw_text(clock_label(message.ts), theme.secondary_text, 11.5f, BL + nsize.width + 10.0, y + 17.0);
        b = y + m.header_height;
    }

    double body_end = b;
    if (row.editing) {
        draw_edit_box(app, paint, context, cols, b, row.body_height, body_end);
    } else if (!message.text.empty()) {
        if (message.mentions.empty()) {
            paint.text.draw_layout(paint.scene, paint.transform.translated(BL, b), plain_body(paint, message.text, W),
                                   theme.primary_text);
        } else {
            paint.text.draw_rich(paint.scene, paint.transform.translated(BL, b), rich_body(app, paint, message, W),
                                 theme.primary_text);
        }
        body_end = b + row.body_height + m.body_gap;
    }

    // Every message has a menu while writing is allowed (react, reply); one's own always has one.
    if (!row.editing &&
        (is_self_id(app.identity, message.author) || app.identity.permissions.check(welm_ui::AccessRequest::Write))) {
        push_hit_target(app.popups, Rect{L, row.header ? y + m.name_top : y + m.top_gap, R, body_end},
                        UiTarget::MessageMenu{message.id});
    }

    double cur = body_end;
    if (message.edited && !row.editing) {
        const std::string_view mark = "(edited) \xC2\xB7 view history";
        const welm_ui::Size size = paint.draw_text(mark, theme.secondary_text, 11.5f, BL, cur);
        push_hit_target(
            app.popups, Rect{BL, cur, BL + size.width + 4.0, cur + m.edited_target_height},
            UiTarget::EditHistory{message.id, welm_ui::Point{BL, cur + m.history_anchor}});
        cur += row.edited_height;
    }
    if (message.attachment) {
        draw_attachment_card(app, paint, *message.attachment, BL, cur, W);
        cur += row.attachment_height;
    }
    if (!message.reactions.empty()) {
        draw_reactions(app, paint, message, BL, cur, W, m.reactions_height);
        cur += row.reactions_height;
    }
    if (row.thread_height > 0.0) draw_thread_summary(app, paint, message, cols, cur, replies);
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

void draw_jump_to_latest(ChatState& app, const PaintContext& paint, const Metrics& m,
                         const Rect& list) {
    const std::string_view label = "\xE2\x86\x93 Jump to latest";
    const double w = paint.text.measure(label, 12.5f).width;
    const double width = std::max(m.jump_padding + w, 152.0);
    const Rect button{list.right - m.jump_right - width,
                      list.bottom - m.jump_bottom - m.jump_height, list.right - m.jump_right,
                      list.bottom - m.jump_bottom};
    paint.fill_rounded_rect(button.inflated(3.0), Color::black().with_alpha(74.0f / 255.0f), 12.0);
    paint.fill_rounded_rect(button, paint.theme.accent, 10.0);
    draw_centered(paint, label, welm_ui::Colors::text_on(paint.theme, paint.theme.accent), welm_ui::weight::semibold,
                  12.5f, button);
    const double middle = (button.top + button.bottom) / 2.0;
    push_hit_target(app.popups,
                    Rect{button.left, middle - m.target_half_height, button.right,
                         middle + m.target_half_height},
                    UiTarget::JumpToLatest{});
}

// The scroll step: anchoring, the reveal of a row (the heights of the rows above it and its
// own) and the clamp.
struct RevealedRow {
    double above = 0.0;
    double height = 0.0;
};

// The clamp: the content's top between the lowest it may go and the list's top.
double clamp_scroll(Selection& selection, double list_top, double list_bottom, double content_height) {
    const double base = content_height > list_bottom - list_top ? list_bottom - content_height : list_top;
    const double lowest = std::min(list_bottom - content_height, list_top);
    // A scroll offset that is not a number (it never should be) falls back to the newest end.
    if (!std::isfinite(selection.scroll_offset)) selection.scroll_offset = 0.0;
    const double top = std::clamp(base + selection.scroll_offset, lowest, list_top);
    selection.scroll_offset = top - base;
    selection.list_content_height = content_height;
    selection.stick_to_bottom = selection.scroll_offset <= 0.5;
    return top;
}

double settle_scroll(Selection& selection, const std::optional<RevealedRow>& revealed, double list_top, double list_bottom,
                     double content_height) {
    if (!selection.stick_to_bottom && !selection.reveal_pending && selection.list_content_height > 0.0) {
        selection.scroll_offset += content_height - selection.list_content_height;
    }
    if (selection.reveal_pending) {
        if (selection.reveal_message && revealed) {
            const double base = content_height > list_bottom - list_top ? list_bottom - content_height : list_top;
            selection.scroll_offset = (list_top + list_bottom) / 2.0 - base -
                                (Metrics::day_band + revealed->above + revealed->height / 2.0);
        }
        selection.reveal_pending = false;
    }
    return clamp_scroll(selection, list_top, list_bottom, content_height);
}

// ---- the rows' heights (app/message_rows.h keeps them) ----

// Lists with at most this many rows have every row measured, as if nothing were estimated.
constexpr std::size_t kMeasureEveryRowUpTo = 200;
constexpr std::size_t kMeasuredKept = 1 << 18;

std::uint64_t mix_bits(std::uint64_t h, std::uint64_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The layout of the list in this frame: its geometry and the rows' heights in it.
struct ListLayout {
    ChatState& app;
    const PaintContext& paint;
    MessageListCache& cache;
    const Metrics& m;
    double wrap;
    double scale;

    std::uint64_t measured_key(const ListRow& row) const {
        return mix_bits(mix_bits(row.body_key, std::bit_cast<std::uint64_t>(wrap)),
                        std::bit_cast<std::uint32_t>(static_cast<float>(scale)));
    }

    bool editing(const ListRow& row) const {
        return app.selection.editing_message && *app.selection.editing_message == app.view.messages[row.message].id;
    }

    std::span<const std::uint32_t> replies(const ListRow& row) const {
        const auto it = cache.replies.find(app.view.messages[row.message].id);
        if (it == cache.replies.end()) return {};
        return it->second;
    }

    // A body that was never measured at this geometry: one line per line of text at the mean
    // advance of the font.
    double estimate(const ListRow& row) {
        if (row.chars == 0) return 0.0;
        if (cache.estimate_scale != static_cast<float>(scale) || cache.line_height <= 0.0) {
            welm_ui::TextStyle style;
            style.size = kBodySize;
            constexpr std::string_view kSample = "the build is green again, see the notes at ten";
            const welm_ui::TextSize sample = paint.text.layout_cached(kSample, style).size();
            cache.estimate_scale = static_cast<float>(scale);
            cache.line_height = sample.height;
            cache.advance = sample.width / static_cast<double>(kSample.size());
        }
        const double wrapped = std::ceil(static_cast<double>(row.chars) * cache.advance / std::max(wrap, 1.0));
        const double lines = std::max(static_cast<double>(row.breaks) + 1.0, wrapped);
        const bool rich = !app.view.messages[row.message].mentions.empty();
        return cache.line_height + (lines - 1.0) * cache.line_height * (rich ? kRichLineFactor : 1.0);
    }

    // The body from what was measured before, else estimated.
    void settle_body(ListRow& row) {
        if (row.measured) return;
        if (row.chars == 0) {
            row.body = 0.0;
            row.measured = true;
            return;
        }
        if (const auto it = cache.measured.find(measured_key(row)); it != cache.measured.end()) {
            row.body = it->second;
            row.measured = true;
            return;
        }
        row.body = estimate(row);
    }

    void measure(ListRow& row) {
        if (row.measured) return;
        row.body = measure_body(app, paint, app.view.messages[row.message], false, wrap);
        row.measured = true;
        if (cache.measured.size() >= kMeasuredKept) cache.measured.clear();
        cache.measured.emplace(measured_key(row), row.body);
    }

    // The row as the painting reads it.
    MessageRow parts(const ListRow& row) const {
        const Message& message = app.view.messages[row.message];
        MessageRow r;
        r.message_id = message.id;
        r.editing = editing(row);
        r.header = row.header;
        r.body_height = r.editing ? measure_body(app, paint, message, true, wrap) : row.body;
        r.attachment_height = message.attachment ? attachment_block_height(*message.attachment, wrap, scale) : 0.0;
        r.reactions_height =
            message.reactions.empty()
                ? 0.0
                : m.reactions_height * reaction_chips(paint.text, message.reactions, wrap, list_chip_style()).lines;
        r.edited_height = message.edited && !r.editing ? m.edited_height : 0.0;
        r.thread_height = replies(row).empty() ? 0.0 : m.thread_height;
        r.edit_controls_height = r.editing ? m.edit_controls_height : 0.0;
        return r;
    }

    double height(std::size_t r) const { return message_row_height(parts(cache.rows[r])); }

    // Brings every row's height up to date, except that unmeasured bodies stay estimated.
    void update() {
        std::vector<ListRow>& rows = cache.rows;
        if (!cache.wrap || *cache.wrap != wrap || cache.scale != static_cast<float>(scale)) {
            std::vector<double> heights(rows.size());
            for (std::size_t r = 0; r < rows.size(); ++r) {
                rows[r].measured = false;
                settle_body(rows[r]);
                heights[r] = height(r);
            }
            cache.heights.assign(heights);
            cache.wrap = wrap;
            cache.scale = static_cast<float>(scale);
            cache.stale.clear();
        } else {
            for (const std::uint32_t r : cache.stale) {
                if (r >= cache.heights.size()) continue;
                settle_body(rows[r]);
                cache.heights.set(r, height(r));
            }
            cache.stale.clear();
            for (std::size_t r = cache.heights.size(); r < rows.size(); ++r) {
                settle_body(rows[r]);
                cache.heights.push_back(height(r));
            }
        }
        // The message being edited (before and now): its body follows the edit input.
        for (const std::optional<std::string>* id : {&cache.editing, &app.selection.editing_message}) {
            if (!*id) continue;
            if (const Message* message = lookup_message(app, **id)) {
                const std::int32_t r = cache.row_of[static_cast<std::size_t>(message - app.view.messages.data())];
                if (r >= 0) cache.heights.set(static_cast<std::size_t>(r), height(static_cast<std::size_t>(r)));
            }
        }
        cache.editing = app.selection.editing_message;
    }

    // Measures row r; returns how much its height changed.
    double measure_row(std::size_t r) {
        if (cache.rows[r].measured) return 0.0;
        const double before = cache.heights.height(r);
        measure(cache.rows[r]);
        cache.heights.set(r, height(r));
        return cache.heights.height(r) - before;
    }
};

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
        body = row.body_height + Metrics::edit_box_padding + row.edit_controls_height;
    } else if (row.body_height > 0.0) {
        body = row.body_height + Metrics::body_gap;
    }
    return (row.header ? Metrics::header_height : Metrics::top_gap) + body + row.edited_height +
           row.attachment_height + row.reactions_height + row.thread_height + Metrics::row_gap;
}

std::vector<RichRun> message_rich_text(const ChatState& app, const Message& message, const welm_ui::Theme& theme,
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
        const std::uint32_t packed = user_color_for(app.identity, mention.user);
        const Color c = Color::rgb8(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
        RichRun run{std::string(text.substr(start, stop - start)), {}, {}, true};
        if (is_self_id(app.identity, mention.user)) {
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
    return welm_ui::RichTextLayout::shape(text, runs, kBodySize, wrap_width, kRichLineFactor);
}

std::string reaction_label(const Reaction& reaction, std::string_view separator) {
    std::string label = reaction.emoji;
    label += separator;
    label += std::to_string(reaction.users.size());
    return label;
}

ReactionChips reaction_chips(welm_ui::TextRenderer& text, std::span<const Reaction> reactions, double width,
                             const ChipStyle& style) {
    std::vector<double> widths(reactions.size());
    for (std::size_t i = 0; i < reactions.size(); ++i) {
        widths[i] = text.measure(reaction_label(reactions[i], style.separator), style.label_size).width + style.padding;
    }
    const int max_lines = std::max(style.max_lines, 1);
    // The first `shown` reactions, then "+N" for the rest, then the add chip.
    const auto flow = [&](std::size_t shown) {
        ReactionChips out;
        double x = 0.0;
        int line = 0;
        const auto place = [&](double w) {
            if (x > 0.0 && x + w > width) {
                ++line;
                x = 0.0;
            }
            const ReactionChips::Chip chip{x, line, w};
            x += w + style.gap;
            out.lines = line + 1;
            return chip;
        };
        for (std::size_t i = 0; i < shown; ++i) out.chips.push_back(place(widths[i]));
        if (shown < reactions.size()) {
            out.more_label = "+" + std::to_string(reactions.size() - shown);
            out.more = place(text.measure(out.more_label, style.label_size).width + style.padding);
        }
        if (style.add_width > 0.0) out.add = place(style.add_width);
        return out;
    };
    ReactionChips all = flow(reactions.size());
    if (all.lines <= max_lines) return all;
    std::size_t shown = 0;
    while (shown < all.chips.size() && all.chips[shown].line < max_lines) ++shown;
    for (; shown > 0; --shown) {
        ReactionChips some = flow(shown);
        if (some.lines <= max_lines) return some;
    }
    return flow(0);
}

std::uint32_t user_color_for(const Identity& identity, std::string_view person_id) {
    const auto kept = identity.user_colors.find(std::string(person_id));
    const Color c = kept != identity.user_colors.end() ? kept->second : welm_ui::presence::user_color(person_id);
    const std::array<std::uint8_t, 3> rgb = to_rgb8(c);
    return static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
           static_cast<std::uint32_t>(rgb[2]) << 16;
}

double settle_list_scroll(ChatState& app, std::span<const MessageRow> rows, std::span<const double> row_heights,
                          double list_top, double list_bottom, double content_height) {
    std::optional<RevealedRow> revealed;
    if (app.selection.reveal_pending && app.selection.reveal_message) {
        double above = 0.0;
        for (std::size_t i = 0; i < rows.size() && i < row_heights.size(); ++i) {
            if (rows[i].message_id == *app.selection.reveal_message) {
                revealed = RevealedRow{above, row_heights[i]};
                break;
            }
            above += row_heights[i];
        }
    }
    return settle_scroll(app.selection, revealed, list_top, list_bottom, content_height);
}

void draw_conversation_header(ChatState& app, const PaintContext& paint) {
    const welm_ui::Theme& theme = paint.theme;
    const double s = app.layout.text_scale;
    const Rect header = conversation_header_rect(app.layout);
    const double X0 = header.left;
    const double X1 = header.right;
    const double M = (header.top + header.bottom) / 2.0;
    const Metrics m = Metrics::at(s);

    double limit = X1;
    if (has_other_people(app)) {
        const double call_w = m.call_pill_width;
        const double people_w = m.people_pill_width;
        const double pill_h = m.pill_height;
        const double label_y = M - m.pill_label_rise;
        const Rect call{X1 - m.pill_right - call_w, M - pill_h / 2.0, X1 - m.pill_right,
                        M + pill_h / 2.0};
        const Rect people{call.left - m.pill_gap - people_w, M - pill_h / 2.0,
                          call.left - m.pill_gap, M + pill_h / 2.0};

        if (app.call.call_view.call_active) {
            paint.fill_rounded_rect(call, theme.accent, 8.0);
            paint.draw_text("\xE2\x97\x8F In call", welm_ui::Colors::text_on(theme, theme.accent), 12.5f,
                            call.left + 12.0, label_y);
        } else {
            paint.fill_rounded_rect(call, welm_ui::Colors::lift(theme, 0.72), 8.0);
            paint.draw_text("\xF0\x9F\x93\xB9 Call", theme.primary_text, 12.5f, call.left + 12.0, label_y);
        }
        const double reach = m.target_half_height;
        push_hit_target(app.popups, Rect{call.left, M - reach, call.right, M + reach},
                        UiTarget::StartCall{});

        const bool panel_open = panel_target(app.layout.right_panel, app.layout.compact);
        paint.fill_rounded_rect(people, panel_open ? theme.accent.scaled_alpha(0.22f) : welm_ui::Colors::lift(theme, 0.35),
                                8.0);
        paint.draw_text("\xF0\x9F\x91\xA5 " + std::to_string(app.view.people.size()),
                        panel_open ? theme.accent_text : theme.secondary_text, 12.5f, people.left + 9.0, label_y);
        push_hit_target(app.popups, Rect{people.left, M - reach, people.right, M + reach},
                        UiTarget::ToggleRightFlap{});
        limit = people.left;
    }

    const double x = !app.layout.narrow && panel_target(app.layout.left_panel, app.layout.narrow) ? X0 + 18.0 : X0 + 54.0;
    const Channel* channel = lookup_channel(app.view, app.selection.selected_channel);
    const bool voice = channel != nullptr && channel->kind == ChannelKind::Voice;
    paint.draw_text(voice ? "\xF0\x9F\x94\x8A" : "#", theme.secondary_text, 18.0f, x, M - 11.0);
    if (channel == nullptr) return;

    // The voice glyph is wider than "#": the name keeps a space after either.
    const double glyph_end = x + paint.text.measure(voice ? "\xF0\x9F\x94\x8A " : "# ", 18.0f).width;
    const double name_x = std::max(x + m.title_name_left, glyph_end);
    const std::string name =
        paint.fit_text(channel->name, 17.0f, std::max(limit - m.title_end_gap - name_x, 0.0));
    const welm_ui::Size name_size =
        paint.draw_text(name, theme.primary_text, welm_ui::weight::bold, 17.0f, name_x, M - 11.0);

    std::string subtitle;
    if (app.selection.inbox_mode) {
        const auto ws = std::find_if(app.view.workspaces.begin(), app.view.workspaces.end(),
                                     [&](const Workspace& w) { return w.id == channel->workspace; });
        const std::string ws_name = ws != app.view.workspaces.end() ? ws->name : std::string("Welm workspace");
        subtitle = channel->topic.empty() ? "From " + ws_name : ws_name + " \xC2\xB7 " + channel->topic;
    } else {
        subtitle = channel->topic;
    }
    const double start = name_x + name_size.width + 18.0;
    const double room = limit - m.title_end_gap - start;
    if (subtitle.empty() || room < 48.0) return;
    paint.draw_text(paint.fit_text(subtitle, 13.0f, room), theme.secondary_text, 13.0f, start, M - 7.0);
}

void draw_message_list(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context,
                       const welm_ui::Rect& list_rect, ListRows which) {
    const double s = app.layout.text_scale;
    const double L = list_rect.left;
    const double R = list_rect.right;
    const double T = list_rect.top;
    const double B = list_rect.bottom;
    const Metrics m = Metrics::at(s);
    const double BL = L + m.body_indent;
    const ListColumns cols{L, R, BL, std::max(R - BL - m.wrap_margin, m.min_wrap), m};

    if (app.view.messages.empty()) {
        draw_empty_state(app, paint, m, list_rect);
        return;
    }

    sync_message_rows(app);
    MessageListCache& cache = app.memory.message_list_cache;
    ListLayout layout{app, paint, cache, m, cols.wrap, s};
    layout.update();
    RowHeights& heights = cache.heights;
    const std::size_t n = cache.rows.size();
    if (which == ListRows::Every || n <= kMeasureEveryRowUpTo) {
        for (std::size_t r = 0; r < n; ++r) (void)layout.measure_row(r);
    }

    // A row to reveal is measured first, so that its middle lands in the list's middle.
    std::optional<std::size_t> reveal_row;
    std::optional<RevealedRow> revealed;
    if (app.selection.reveal_pending && app.selection.reveal_message) {
        if (const Message* message = lookup_message(app, *app.selection.reveal_message)) {
            const std::int32_t r = cache.row_of[static_cast<std::size_t>(message - app.view.messages.data())];
            if (r >= 0) {
                reveal_row = static_cast<std::size_t>(r);
                (void)layout.measure_row(*reveal_row);
                revealed = RevealedRow{heights.before(*reveal_row), heights.height(*reveal_row)};
            }
        }
    }
    double content = m.day_band + heights.total();
    double top = settle_scroll(app.selection, revealed, T, B, content);

    // The rows on screen are measured. What was on screen keeps its place while estimates
    // become measurements (rows coming in above grow upwards, rows coming in below downwards):
    // the bottom row while the list follows the newest message, else the revealed row, else the
    // first row on screen that was measured before (the first on screen when none was).
    std::optional<std::size_t> anchor;
    const auto first_on_screen = [&] {
        return std::min(heights.row_at(T - (top + m.day_band)), n);
    };
    for (int round = 0; round < 16; ++round) {
        std::vector<std::size_t> unmeasured;
        std::optional<std::size_t> first_measured;
        std::size_t r = first_on_screen();
        for (double y = top + m.day_band + heights.before(r); r < n && y < B;
             y += heights.height(r), ++r) {
            if (!cache.rows[r].measured) {
                unmeasured.push_back(r);
            } else if (!first_measured) {
                first_measured = r;
            }
        }
        if (unmeasured.empty()) break;
        if (!anchor) anchor = app.selection.stick_to_bottom ? n : reveal_row.value_or(first_measured.value_or(first_on_screen()));
        for (const std::size_t row : unmeasured) {
            const double delta = layout.measure_row(row);
            content += delta;
            if (row >= *anchor) app.selection.scroll_offset += delta;
        }
        top = clamp_scroll(app.selection, T, B, content);
    }

    // The first message of the list: the first top-level one, else the first of any kind.
    const Message& first = n > 0 ? app.view.messages[cache.rows.front().message] : app.view.messages.front();
    draw_day_label(paint, cols, first.ts, top);

    std::size_t r = which == ListRows::Every ? 0 : first_on_screen();
    for (double y = top + m.day_band + heights.before(r);
         r < n && (which == ListRows::Every || y < B); ++r) {
        const ListRow& row = cache.rows[r];
        const double height = heights.height(r);
        draw_row(app, paint, context, cols, layout.parts(row), height, y, app.view.messages[row.message],
                 layout.replies(row));
        y += height;
    }

    if (!app.selection.stick_to_bottom) draw_jump_to_latest(app, paint, m, list_rect);
}

}  // namespace chat
