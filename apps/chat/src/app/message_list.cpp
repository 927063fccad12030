/*
 * Lays out and paints the conversation's message list and header, and supplies the helpers they
 * use: grouping by author and time, thread reply summaries, clock and day labels, mention runs,
 * reaction chip flow and packed user colours. draw_message_list syncs the cached rows, has
 * ListLayout bring their heights up to date, measures the row to reveal, settles the scroll and
 * then measures the rows on screen until none stay estimated before painting. Body heights start
 * as estimates and become measurements, which are kept in the cache under a key of body, wrap
 * width and scale. The scroll state in app.selection (offset from the newest end, followed flag,
 * last content height, pending reveal) carries between frames through settle_scroll and
 * clamp_scroll.
 */
#include "app/message_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/cards.h"
#include "app/message_list_metrics.h"
#include "app/message_parts.h"
#include "app/message_rows.h"
#include "app/rail_sidebar.h"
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

// Days are whole 86400-second spans of Unix time; clock_label and day_label apply no time zone.
constexpr std::int64_t kSecondsPerDay = 86400;
// A message by the same author within 300 seconds of the last message of the current group joins
// that group.
constexpr std::int64_t kGroupGapSecs = 300;

// Rounds toward negative infinity where `/` truncates toward zero: floor_div(-1, 86400) is -1,
// while -1 / 86400 is 0, so a time just before the epoch falls on the day before it. `b` must not
// be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Each channel is clamped to [0, 1] and scaled to 0..255 with rounding, so 0.5 gives lround(127.5)
// = 128. A NaN channel fails `v > 0` and gives 0.
std::array<std::uint8_t, 3> to_rgb8(Color c) {
    const auto channel = [](float v) -> std::uint8_t {
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 255.0));
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// True at or past the end, or on any byte that is not a UTF-8 continuation byte (10xxxxxx), so a
// range cut at such indices never splits a multibyte character.
bool on_char_boundary(std::string_view text, std::size_t index) {
    return index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

// Draws `text` centred in `rect`.
void draw_centered(const PaintContext& paint, std::string_view text, Color color, std::uint8_t weight, float size,
                   const Rect& rect) {
    // Subtracts half the measured size from the rect's midpoint; with a zero-size rect this
    // centres the text on a point.
    const welm_ui::TextSize m = paint.text.measure_weighted(text, size, weight);
    paint.draw_text(text, color, weight, size, (rect.left + rect.right) / 2.0 - m.width / 2.0,
                    (rect.top + rect.bottom) / 2.0 - m.height / 2.0);
}

// Empty when the selected channel is not in the view.
std::string selected_channel_name(const ChatState& app) {
    const Channel* channel = lookup_channel(app.view, app.selection.selected_channel);
    return channel != nullptr ? channel->name : std::string();
}

void draw_empty_state(const ChatState& app, const PaintContext& paint, const Metrics& m,
                      const Rect& list) {
    const welm_ui::Theme& theme = paint.theme;
    // The badge sits at mid-height for short lists and never more than 220 below the top: a
    // 300-tall list puts it at top + 150, an 800-tall one at top + 220.
    const double c = (list.left + list.right) / 2.0;
    const double cy = list.top + std::min(list.height() / 2.0, 220.0);
    paint.fill_circle(c, cy, 30.0, welm_ui::Colors::lift(theme, 0.35));
    // A zero-size rect at the circle's centre centres the glyph on the circle.
    draw_centered(paint, "#", theme.secondary_text, welm_ui::weight::bold, 30.0f, Rect{c, cy, c, cy});
    const std::string title = "#" + selected_channel_name(app);
    // Both lines stay inside the list: the title is cut, the hint wraps, and the hint's line
    // moves down as the title grows with the text.
    const double room = std::max(list.width() - 32.0, 0.0);
    const std::string shown = paint.text.measure_weighted(title, 20.0f, welm_ui::weight::bold).width > room
                                  ? paint.fit_text(title, 20.0f, room)
                                  : title;
    // Measured again after cutting so the centring uses the width actually drawn.
    const welm_ui::TextSize tw = paint.text.measure_weighted(shown, 20.0f, welm_ui::weight::bold);
    paint.draw_text(shown, theme.primary_text, welm_ui::weight::bold, 20.0f, c - tw.width / 2.0,
                    cy + m.empty_title_top);
    // Readers without write access get a hint that does not invite them to write.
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
    // Room is 0 when the list is under 32 wide; the wrap width stays at least 1.
    style.wrap_width = std::max(room, 1.0);
    style.align = welm_ui::TextAlign::Center;
    const welm_ui::TextLayout wrapped = paint.text.layout(hint, style);
    paint.text.draw_layout(paint.scene, paint.transform.translated(c - wrapped.size().width / 2.0, hint_y), wrapped,
                           theme.secondary_text);
}

// The label is relative to now; a hairline runs from 24 inside each column edge to 14 short of the
// label on its side.
void draw_day_label(const PaintContext& paint, const RowColumns& cols, std::int64_t first_time, double top) {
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
    // The button is at least 152 wide, anchored to the list's bottom-right corner by the metrics'
    // offsets.
    const double width = std::max(m.jump_padding + w, 152.0);
    const Rect button{list.right - m.jump_right - width,
                      list.bottom - m.jump_bottom - m.jump_height, list.right - m.jump_right,
                      list.bottom - m.jump_bottom};
    // A shadow: the button inflated by 3 in translucent black, painted under the accent fill.
    paint.fill_rounded_rect(button.inflated(3.0), Color::black().with_alpha(74.0f / 255.0f), 12.0);
    paint.fill_rounded_rect(button, paint.theme.accent, 10.0);
    draw_centered(paint, label, welm_ui::Colors::text_on(paint.theme, paint.theme.accent), welm_ui::weight::semibold,
                  12.5f, button);
    const double middle = (button.top + button.bottom) / 2.0;
    // The hit target spans the button's full width but a height set by the metrics around its
    // middle, not the button's own height.
    push_hit_target(app.popups,
                    Rect{button.left, middle - m.target_half_height, button.right,
                         middle + m.target_half_height},
                    UiTarget::JumpToLatest{});
}

// The scroll step: anchoring, the reveal of a row (the heights of the rows above it and its
// own) and the clamp.
struct RevealedRow {
    // The summed heights of the rows above the revealed row.
    double above = 0.0;
    double height = 0.0;
};

// The clamp: the content's top between the lowest it may go and the list's top.
double clamp_scroll(Selection& selection, double list_top, double list_bottom, double content_height) {
    // `base` is the content's top at offset 0, the newest end: bottom-aligned when the content is
    // taller than the list, top-aligned otherwise. With a list from 100 to 500 and content 1000
    // tall, base = -500 and lowest = -500; an offset of 900 clamps top to 100 and stores offset
    // 600. Content 300 tall gives base = lowest = 100, so top is always 100 and the offset 0.
    const double base = content_height > list_bottom - list_top ? list_bottom - content_height : list_top;
    const double lowest = std::min(list_bottom - content_height, list_top);
    // A scroll offset that is not a number (it never should be) falls back to the newest end.
    if (!std::isfinite(selection.scroll_offset)) selection.scroll_offset = 0.0;
    const double top = std::clamp(base + selection.scroll_offset, lowest, list_top);
    selection.scroll_offset = top - base;
    // Kept so the next frame's settle_scroll can tell how much the content grew.
    selection.list_content_height = content_height;
    // Within half a unit of the newest end counts as following it.
    selection.stick_to_bottom = selection.scroll_offset <= 0.5;
    return top;
}

double settle_scroll(Selection& selection, const std::optional<RevealedRow>& revealed, double list_top, double list_bottom,
                     double content_height) {
    // Keeps the rows on screen in place while reading history: the content's growth since the last
    // frame is added to the offset. A message adding 60 at the bottom lowers base by 60, and the
    // offset's +60 leaves top unchanged. Skipped when following the newest end, during a reveal or
    // before any content height was recorded.
    if (!selection.stick_to_bottom && !selection.reveal_pending && selection.list_content_height > 0.0) {
        selection.scroll_offset += content_height - selection.list_content_height;
    }
    if (selection.reveal_pending) {
        if (selection.reveal_message && revealed) {
            const double base = content_height > list_bottom - list_top ? list_bottom - content_height : list_top;
            // Puts the row's middle at the list's middle: the wanted top is the midpoint minus the
            // day band, the rows above and half the row, and the offset is that minus base; the
            // clamp may then move it.
            selection.scroll_offset = (list_top + list_bottom) / 2.0 - base -
                                (Metrics::day_band + revealed->above + revealed->height / 2.0);
        }
        // Cleared even when the row was not found, so a missing row is not tried again.
        selection.reveal_pending = false;
    }
    return clamp_scroll(selection, list_top, list_bottom, content_height);
}

// ---- the rows' heights (app/message_rows.h keeps them) ----

// Lists with at most this many rows have every row measured, as if nothing were estimated.
constexpr std::size_t kMeasureEveryRowUpTo = 200;
// When the measured-body cache reaches this size it is emptied whole, not trimmed entry by entry.
constexpr std::size_t kMeasuredKept = 1 << 18;

// Folds `v` into `h`; the order of calls changes the result.
std::uint64_t mix_bits(std::uint64_t h, std::uint64_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The layout of the list in this frame: its geometry and the rows' heights in it.
struct ListLayout {
    ChatState& app;
    const PaintContext& paint;
    MessageListCache& cache;
    const RowMetrics& rm;
    const RowColumns& cols;
    // The width bodies wrap at; a change re-lays every row in update.
    double wrap;
    // The text scale; the cache compares it as a float.
    double scale;

    // Folds in the wrap width's bit pattern and the scale as float bits, so any change of geometry
    // or scale misses measurements made at another.
    std::uint64_t measured_key(const ListRow& row) const {
        return mix_bits(mix_bits(row.body_key, std::bit_cast<std::uint64_t>(wrap)),
                        std::bit_cast<std::uint32_t>(static_cast<float>(scale)));
    }

    // True only for the row whose message id is the one being edited.
    bool editing(const ListRow& row) const {
        return app.selection.editing_message && *app.selection.editing_message == app.view.messages[row.message].id;
    }

    // A view into cache.replies, empty when the message has none; it stays valid only while that
    // map is unchanged.
    std::span<const std::uint32_t> replies(const ListRow& row) const {
        const auto it = cache.replies.find(app.view.messages[row.message].id);
        if (it == cache.replies.end()) return {};
        return it->second;
    }

    // A body that was never measured at this geometry: one line per line of text at the mean
    // advance of the font.
    double estimate(const ListRow& row) {
        if (row.chars == 0) return 0.0;
        // Line height and mean advance come from one sample layout, redone only when the scale
        // changes or no line height is kept yet.
        if (cache.estimate_scale != static_cast<float>(scale) || cache.line_height <= 0.0) {
            welm_ui::TextStyle style;
            style.size = rm.body_text;
            constexpr std::string_view kSample = "the build is green again, see the notes at ten";
            const welm_ui::TextSize sample = paint.text.layout_cached(kSample, style).size();
            cache.estimate_scale = static_cast<float>(scale);
            cache.line_height = sample.height;
            cache.advance = sample.width / static_cast<double>(kSample.size());
        }
        // Lines are the larger of the explicit breaks + 1 and the wrapped count: 200 chars at
        // advance 7 in a 500 wrap give ceil(2.8) = 3, and with one break max(2, 3) = 3. The first
        // line is a plain line height; each further one is scaled by rich_line_factor when the
        // message has mentions.
        const double wrapped = std::ceil(static_cast<double>(row.chars) * cache.advance / std::max(wrap, 1.0));
        const double lines = std::max(static_cast<double>(row.breaks) + 1.0, wrapped);
        const bool rich = !app.view.messages[row.message].mentions.empty();
        return cache.line_height + (lines - 1.0) * cache.line_height * (rich ? rm.rich_line_factor : 1.0);
    }

    // The body from what was measured before, else estimated.
    void settle_body(ListRow& row) {
        // Empty bodies are exact at 0 and count as measured; a body measured before at this key is
        // reused; otherwise the estimate stands with `measured` still false, so measure replaces
        // it later.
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
        // The real layout of the body; the result goes into the cache under the same key
        // settle_body reads.
        row.body = measure_body_text(app, paint, rm, RowSubject{app.view.messages[row.message], row.header}, wrap);
        row.measured = true;
        if (cache.measured.size() >= kMeasuredKept) cache.measured.clear();
        cache.measured.emplace(measured_key(row), row.body);
    }

    RowSubject subject(const ListRow& row) const {
        return RowSubject{app.view.messages[row.message], row.header, editing(row), replies(row)};
    }

    // The row's parts as the painting reads them.
    RowParts parts(const ListRow& row) const {
        const RowSubject of = subject(row);
        // While editing, the body is measured afresh each time so it follows the edit input,
        // instead of the kept measurement.
        const double body = of.editing ? measure_body_text(app, paint, rm, of, cols.wrap) : row.body;
        return chat::measure_row(app, paint, rm, of, cols, body);
    }

    // The whole row, from its parts' total, not only the body.
    double height(std::size_t r) const { return parts(cache.rows[r]).total(); }

    // Brings every row's height up to date, except that unmeasured bodies stay estimated.
    void update() {
        std::vector<ListRow>& rows = cache.rows;
        // On the first call or after the wrap width or scale changed, every row is reset and
        // re-settled, so bodies measured at this geometry before come back as measurements and the
        // rest as estimates.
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
            // Otherwise only rows marked stale are redone; indices past the known heights are
            // skipped, since the loop below handles rows appended since the last frame.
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
            // Redoing both the previously and currently edited rows lets a row that left editing
            // shrink back to its kept body.
            if (!*id) continue;
            if (const Message* message = lookup_message(app, **id)) {
                const std::int32_t r = cache.row_of[static_cast<std::size_t>(message - app.view.messages.data())];
                // A negative row index means the message has no row in the list.
                if (r >= 0) cache.heights.set(static_cast<std::size_t>(r), height(static_cast<std::size_t>(r)));
            }
        }
        // Remembered so the next update also redoes this row after editing ends.
        cache.editing = app.selection.editing_message;
    }

    // Measures row r; returns how much its height changed.
    double measure_row(std::size_t r) {
        // Already measured rows return 0; the change returned is what the caller adds to the
        // content and, below the anchor, to the offset.
        if (cache.rows[r].measured) return 0.0;
        const double before = cache.heights.height(r);
        measure(cache.rows[r]);
        cache.heights.set(r, height(r));
        return cache.heights.height(r) - before;
    }
};

}  // namespace

// Replies are skipped. A top-level message joins the last group when it has the same author and
// lies within 300 s of that group's last message in either direction: times 1000, 1200 and 1550
// give {1000, 1200} and {1550}, since 1550 - 1200 = 350. Indices are into `messages`.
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

// Counts only direct replies, those whose parent is `parent_id`.
std::size_t thread_reply_count(std::span<const Message> messages, std::string_view parent_id) {
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const Message& m) { return m.parent && *m.parent == parent_id; }));
}

// Distinct authors of direct replies in the order of their first reply.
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
        // The first reply seeds the maximum with its own time; with no replies the result is 0.
        if (m.parent && *m.parent == parent_id) latest = std::max(latest.value_or(m.ts), m.ts);
    }
    return latest.value_or(0);
}

std::string clock_label(std::int64_t unix_time) {
    // Negative times wrap into the day: -60 gives 86340, shown as 23:59.
    std::int64_t of_day = unix_time % kSecondsPerDay;
    if (of_day < 0) of_day += kSecondsPerDay;
    // At most five characters and the terminator fit in 8.
    char out[8];
    std::snprintf(out, sizeof out, "%02d:%02d", static_cast<int>(of_day / 3600), static_cast<int>(of_day % 3600 / 60));
    return out;
}

std::string day_label(std::int64_t unix_time, std::int64_t now) {
    // Each quotient is within ±1.1e14, so the difference cannot overflow.
    const std::int64_t days = floor_div(now, kSecondsPerDay) - floor_div(unix_time, kSecondsPerDay);
    // Times in a later day than now also read "Today"; a time two day numbers before now reads "2
    // days ago".
    if (days < 1) return "Today";
    if (days == 1) return "Yesterday";
    return std::to_string(days) + " days ago";
}

std::vector<RichRun> message_rich_text(const ChatState& app, const Message& message, const welm_ui::Theme& theme,
                                       Color background) {
    const std::string_view text = message.text;
    std::vector<Mention> mentions = message.mentions;
    // Sorted by start; the stable sort keeps mentions with equal starts in their stored order, and
    // the first of them wins.
    std::stable_sort(mentions.begin(), mentions.end(),
                     [](const Mention& a, const Mention& b) { return a.start < b.start; });

    std::vector<RichRun> runs;
    std::size_t cursor = 0;
    for (const Mention& mention : mentions) {
        // Skipped: a mention overlapping the previous one, an end past the text (an overflowing
        // sum saturates and fails this check) or an end or start inside a UTF-8 character. Its
        // text then stays in the plain runs.
        if (mention.start < cursor) continue;
        const std::uint64_t end = mention.len > std::numeric_limits<std::uint64_t>::max() - mention.start
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : mention.start + mention.len;
        if (end > text.size()) continue;
        const auto start = static_cast<std::size_t>(mention.start);
        const auto stop = static_cast<std::size_t>(end);
        if (!on_char_boundary(text, start) || !on_char_boundary(text, stop)) continue;

        // For "hi @ann ok" with a mention at 3 of length 4 the runs are "hi ", "@ann" and " ok".
        if (start > cursor) runs.push_back(RichRun{std::string(text.substr(cursor, start - cursor)), {}, {}, false});
        const std::uint32_t packed = user_color_for(app.identity, mention.user);
        // Unpacked in user_color_for's order: red in the low byte, blue in bits 16-23.
        const Color c = Color::rgb8(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
        RichRun run{std::string(text.substr(start, stop - start)), {}, {}, true};
        // The reader's own mentions get a tint mixed from the user colour and the background, kept
        // at 3.0 contrast from the background, with primary text kept at 4.5 against it; others'
        // mentions only get their colour kept at 4.5 against the background.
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
    // Always appended, so the result has at least one run, possibly empty.
    runs.push_back(RichRun{std::string(text.substr(cursor)), {}, {}, false});
    return runs;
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
        // A chip's width is its measured label plus the style's padding.
        widths[i] = text.measure(reaction_label(reactions[i], style.separator), style.label_size).width + style.padding;
    }
    const int max_lines = std::max(style.max_lines, 1);
    // The first `shown` reactions, then "+N" for the rest, then the add chip.
    const auto flow = [&](std::size_t shown) {
        ReactionChips out;
        double x = 0.0;
        int line = 0;
        const auto place = [&](double w) {
            // A chip that would cross `width` starts a new line unless it is first on its line, so
            // a chip wider than `width` sits alone.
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
    // Otherwise the chips that fit on the allowed lines are tried first, then fewer and fewer,
    // since "+N" and the add chip need room. With one line of width 200, chips 60 wide, gap 8 and
    // an add chip 30 wide: three chips leave "+1" no room, two leave the add chip none, and one
    // chip, "+3" and the add chip fit.
    if (all.lines <= max_lines) return all;
    std::size_t shown = 0;
    while (shown < all.chips.size() && all.chips[shown].line < max_lines) ++shown;
    for (; shown > 0; --shown) {
        ReactionChips some = flow(shown);
        if (some.lines <= max_lines) return some;
    }
    // Only "+N" and the add chip remain.
    return flow(0);
}

std::uint32_t user_color_for(const Identity& identity, std::string_view person_id) {
    const auto kept = identity.user_colors.find(std::string(person_id));
    // A colour kept for the person overrides the one derived from the id.
    const Color c = kept != identity.user_colors.end() ? kept->second : welm_ui::presence::user_color(person_id);
    const std::array<std::uint8_t, 3> rgb = to_rgb8(c);
    // Packed with red in the low byte, then green, then blue in bits 16-23.
    return static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
           static_cast<std::uint32_t>(rgb[2]) << 16;
}

// For callers holding row ids and heights: the heights above the first row whose id matches the
// message to reveal are summed; rows past the shorter span are ignored.
double settle_list_scroll(ChatState& app, std::span<const std::string> rows, std::span<const double> row_heights,
                          double list_top, double list_bottom, double content_height) {
    std::optional<RevealedRow> revealed;
    if (app.selection.reveal_pending && app.selection.reveal_message) {
        double above = 0.0;
        for (std::size_t i = 0; i < rows.size() && i < row_heights.size(); ++i) {
            if (rows[i] == *app.selection.reveal_message) {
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
    // The call and people pills show only with other people present; `limit` is the right edge the
    // title may reach.
    if (has_other_people(app)) {
        // Each pill is at least as wide as its label with its insets.
        const std::string call_label = app.call.call_view.call_active ? "\xE2\x97\x8F In call" : "\xF0\x9F\x93\xB9 Call";
        const std::string people_label = "\xF0\x9F\x91\xA5 " + std::to_string(app.view.people.size());
        const double call_w = std::max(m.call_pill_width, paint.text.measure(call_label, 12.5f).width + 24.0);
        const double people_w = std::max(m.people_pill_width, paint.text.measure(people_label, 12.5f).width + 18.0);
        const double pill_h = m.pill_height;
        const double label_y = M - m.pill_label_rise;
        // Laid out right to left: the call pill at the right inset, the people pill a gap to its
        // left.
        const Rect call{X1 - m.pill_right - call_w, M - pill_h / 2.0, X1 - m.pill_right,
                        M + pill_h / 2.0};
        const Rect people{call.left - m.pill_gap - people_w, M - pill_h / 2.0,
                          call.left - m.pill_gap, M + pill_h / 2.0};

        if (app.call.call_view.call_active) {
            paint.fill_rounded_rect(call, theme.accent, 8.0);
            paint.draw_text(call_label, welm_ui::Colors::text_on(theme, theme.accent), 12.5f, call.left + 12.0,
                            label_y);
        } else {
            paint.fill_rounded_rect(call, welm_ui::Colors::lift(theme, 0.72), 8.0);
            paint.draw_text(call_label, theme.primary_text, 12.5f, call.left + 12.0, label_y);
        }
        const double reach = m.target_half_height;
        push_hit_target(app.popups, Rect{call.left, M - reach, call.right, M + reach},
                        UiTarget::StartCall{});

        // The people pill is highlighted while the right panel is the one shown.
        const bool panel_open = panel_target(app.layout.right_panel, app.layout.compact);
        paint.fill_rounded_rect(people, panel_open ? theme.accent.scaled_alpha(0.22f) : welm_ui::Colors::lift(theme, 0.35),
                                8.0);
        paint.draw_text(people_label, panel_open ? theme.accent_text : theme.secondary_text, 12.5f,
                        people.left + 9.0, label_y);
        push_hit_target(app.popups, Rect{people.left, M - reach, people.right, M + reach},
                        UiTarget::ToggleRightFlap{});
        limit = people.left;
    }

    // The glyph and name start after the "☰" button where it may show.
    const double x = !app.layout.narrow && panel_target(app.layout.left_panel, app.layout.narrow)
                         ? X0 + 18.0
                         : std::max(X0 + 54.0, navigation_toggle_rect(app).right + 10.0);
    const Channel* channel = lookup_channel(app.view, app.selection.selected_channel);
    const bool voice = channel != nullptr && channel->kind == ChannelKind::Voice;
    paint.draw_text(voice ? "\xF0\x9F\x94\x8A" : "#", theme.secondary_text, 18.0f, x, M - 11.0);
    // Without a channel only the glyph is drawn.
    if (channel == nullptr) return;

    // The voice glyph is wider than "#": the name keeps a space after either.
    const double glyph_end = x + paint.text.measure(voice ? "\xF0\x9F\x94\x8A " : "# ", 18.0f).width;
    // The name starts at whichever is further right: the metrics' offset or the end of the glyph
    // and a space.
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
        // The inbox subtitle names the channel's workspace, with a fixed name when it is not in
        // the view.
        subtitle = channel->topic.empty() ? "From " + ws_name : ws_name + " \xC2\xB7 " + channel->topic;
    } else {
        subtitle = channel->topic;
    }
    const double start = name_x + name_size.width + 18.0;
    const double room = limit - m.title_end_gap - start;
    // The subtitle is dropped when empty or with less than 48 to spare.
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
    // The wrap width never goes below min_wrap, so on a very narrow list bodies may wrap wider
    // than the list.
    const RowColumns cols{L, R, BL, std::max(R - BL - m.wrap_margin, m.min_wrap), L + m.avatar_x, m.avatar_radius};
    const RowMetrics rm = RowMetrics::list(s);

    // With no messages nothing is synced or measured; the empty state stands alone.
    if (app.view.messages.empty()) {
        draw_empty_state(app, paint, m, list_rect);
        return;
    }

    // Must run before update, which reads the synced rows and stale set.
    sync_message_rows(app);
    MessageListCache& cache = app.memory.message_list_cache;
    ListLayout layout{app, paint, cache, rm, cols, cols.wrap, s};
    layout.update();
    RowHeights& heights = cache.heights;
    const std::size_t n = cache.rows.size();
    // Drawing every row, or a list of at most 200 rows, measures all rows up front so no estimate
    // stays.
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
        // The row under the list's top, found from the list top's place within the content; capped
        // at n.
        return std::min(heights.row_at(T - (top + m.day_band)), n);
    };
    // Measuring changes heights and so which rows are on screen; rounds repeat until the screen
    // holds only measured rows, at most 16 times.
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
        // Chosen once, in the first round that finds unmeasured rows, and kept for the later
        // rounds.
        if (!anchor) anchor = app.selection.stick_to_bottom ? n : reveal_row.value_or(first_measured.value_or(first_on_screen()));
        for (const std::size_t row : unmeasured) {
            const double delta = layout.measure_row(row);
            content += delta;
            // Growth of a row at or after the anchor is added to the offset, keeping top fixed so
            // the growth extends downward; growth before it moves top up, keeping the rows below
            // in place. Following the newest end, the anchor n matches no row, so the bottom stays
            // fixed.
            if (row >= *anchor) app.selection.scroll_offset += delta;
        }
        top = clamp_scroll(app.selection, T, B, content);
    }

    // The first message of the list: the first top-level one, else the first of any kind.
    const Message& first = n > 0 ? app.view.messages[cache.rows.front().message] : app.view.messages.front();
    draw_day_label(paint, cols, first.ts, top);

    // Every row is painted from the first when drawing all, else from the first row on screen
    // until past the bottom.
    std::size_t r = which == ListRows::Every ? 0 : first_on_screen();
    for (double y = top + m.day_band + heights.before(r);
         r < n && (which == ListRows::Every || y < B); ++r) {
        const ListRow& row = cache.rows[r];
        const double height = heights.height(r);
        // Painting may push targets and draw inputs; the message itself is not changed, but keep
        // a copy so the row never reads through a pointer into a list that something reloads.
        const Message message = app.view.messages[row.message];
        // The revealed message gets a highlight behind its whole row.
        if (app.selection.reveal_message == message.id) {
            paint.fill_rounded_rect(Rect{L + 4.0, y, R - 4.0, y + height}, welm_ui::Colors::lift(paint.theme, 0.45),
                                    8.0);
        }
        const RowSubject subject{message, row.header, layout.editing(row), layout.replies(row)};
        draw_row(app, paint, context, rm, subject, cols, layout.parts(row), y);
        y += height;
    }

    // The jump button shows only while the list does not follow the newest message.
    if (!app.selection.stick_to_bottom) draw_jump_to_latest(app, paint, m, list_rect);
}

}  // namespace chat
