/*
 * Paints the window's popups: the context menu, the emoji picker, a message's edit history and the
 * attachment picker. Each popup other than the context menu first pushes a Dismiss target over the
 * whole window, then places its frame with place_popup (the attachment picker instead sits above
 * the composer). After that it paints its contents and pushes its own hit targets into app.popups.
 * Heights come from the same measurements and constants that the painting loop walks through. This
 * keeps the frames matched to their contents: the edit history measures its wrapped texts, and the
 * attachment picker uses AttachPickerMetrics.
 */
#include "app/popups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/message_list.h"
#include "app/popups_metrics.h"
#include "app/window_layout.h"
#include "attachments/files.h"
#include "directories/data_dirs.h"
#include "welm_ui/format.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {

namespace {

using welm_ui::Color;
using welm_ui::Colors;
using welm_ui::Point;
using welm_ui::Rect;

constexpr std::array<std::string_view, 6> kFrequent = {"👍", "🎉", "\u2764\uFE0F", "😂", "🚀", "👀"};
constexpr std::array<std::string_view, 12> kSmileys = {"😀", "😄", "😁", "😂", "🙂", "😉",
                                                       "😍", "😎", "🤔", "😇", "🥳", "😴"};
constexpr std::array<std::string_view, 12> kGestures = {"👍", "👎", "👏", "🙌", "🙏", "💪",
                                                        "🤝", "👋", "\u270C\uFE0F", "🤙", "👀", "🫶"};
constexpr std::array<std::string_view, 12> kSymbols = {"\u2764\uFE0F", "🔥", "⭐", "✨", "🎉", "🚀",
                                                       "💯", "✅", "❌", "⚡", "💡", "📌"};
constexpr std::array<std::string_view, 12> kObjects = {"☕", "🍕", "🎧", "📷", "\U0001F5A5\uFE0F", "📝",
                                                       "🐛", "🌈", "🌙", "\u2600\uFE0F", "🎈", "🧩"};
// The sections keep this order. The picker draws sections[0] with its own fixed header offsets and
// every later section through the loop, so the first entry must stay the first.
constexpr std::array<EmojiSection, 5> kSections = {{
    {"Frequent", kFrequent},
    {"Smileys", kSmileys},
    {"Gestures", kGestures},
    {"Symbols", kSymbols},
    {"Objects", kObjects},
}};

constexpr double kEmojiPickerWidth = 320.0;
// With 42.29-unit cells, the grids end about 538.6 below the popup's top: 64, plus one 6-emoji
// row, plus four 12-emoji sections of 16 + 2 rows + 6 each. That is inside this height of about
// 617.7.
constexpr double kEmojiPickerHeight = 4324.0 / 7.0;
constexpr double kHistoryWidth = 380.0;
constexpr double kHistoryWrap = 352.0;

// The shadow, body and outline every popup is drawn with.
void draw_popup_frame(const PaintContext& paint, const Rect& rect) {
    // The shadow is the body grown by 5 on every side with a larger radius (18 against 14). It is
    // painted first so the body covers all of it except a soft rim.
    paint.fill_rounded_rect(rect.inflated(5.0), Color::black().with_alpha(70.0f / 255.0f), 18.0);
    paint.fill_rounded_rect(rect, paint.theme.popup_surface, 14.0);
    paint.stroke_rounded_rect(rect, Colors::hairline_on(paint.theme.panel_surface, 26), 14.0, 1.0);
}

void draw_centered(const PaintContext& paint, std::string_view text, Color color, float size, const Rect& cell) {
    const welm_ui::TextSize m = paint.text.measure(text, size);
    paint.draw_text(text, color, size, cell.left + (cell.width() - m.width) / 2.0,
                    cell.top + (cell.height() - m.height) / 2.0);
}

// The store's image of `url` when the store can give one already.
template <class Store>
auto stored_image(Store& store, const std::string& url) {
    // Checked at compile time: a store with no get(string_view) gives a null pointer. The
    // attachment picker then falls through to its placeholder thumbnail.
    if constexpr (requires { store.get(std::string_view{}); }) {
        return store.get(url);
    } else {
        return static_cast<const welm_ui::Image*>(nullptr);
    }
}

}  // namespace

Point place_popup(const Rect& window, double width, double height, Point anchor) {
    const double x_low = window.left + 8.0;
    const double y_low = window.top + 8.0;
    // The upper bound is raised to the lower one when the popup is wider than the room, so
    // std::clamp never gets hi < lo. Example: window 0..300 and width 320 give an upper bound of
    // max(-28, 8) = 8, so x = 8.
    const double x = std::clamp(anchor.x, x_low, std::max(window.right - 8.0 - width, x_low));
    const double y = std::clamp(anchor.y, y_low, std::max(window.bottom - 8.0 - height, y_low));
    // A NaN anchor passes through std::clamp unchanged, so it is replaced by the top-left margin.
    return Point{std::isnan(x) ? x_low : x, std::isnan(y) ? y_low : y};
}

std::span<const EmojiSection> emoji_sections() { return kSections; }

void draw_emoji_grid(const PaintContext& paint, std::span<const std::string_view> emoji, double left, double& y,
                     std::vector<HitTarget>& targets) {
    const double top = y;
    for (std::size_t i = 0; i < emoji.size(); ++i) {
        // Index i goes to column i % 7 and row i / 7. The drawn cell is 4 units smaller than the
        // pitch, which leaves a gap between neighbouring hit targets.
        const double col = static_cast<double>(i % kEmojiColumns);
        const double row = static_cast<double>(i / kEmojiColumns);
        const double cx = left + col * kEmojiCell;
        const double cy = top + row * kEmojiCell;
        const Rect cell{cx, cy, cx + kEmojiCell - 4.0, cy + kEmojiCell - 4.0};
        draw_centered(paint, emoji[i], paint.theme.primary_text, 19.0f, cell);
        push_hit_target(targets, cell, UiTarget(UiTarget::EmojiChoice{std::string(emoji[i])}));
    }
    // Rows are rounded up: 12 emoji make 2 rows, so y moves to top + 2 × 42.29 + 6.
    const std::size_t rows = (emoji.size() + kEmojiColumns - 1) / kEmojiColumns;
    y = top + static_cast<double>(rows) * kEmojiCell + 6.0;
}

void fit_context_menu_to_text(ChatState& app) {
    if (!app.popups.context_menu) return;
    welm_ui::ContextMenu& menu = app.popups.context_menu->menu;
    // The menu is rescaled only when the text scale has changed. It is pulled inside the window
    // only once the window rect has a positive size.
    if (menu.scale() == line_scale(app.layout)) return;
    menu.set_scale(line_scale(app.layout));
    const Rect& window = app.layout.window_rect;
    if (window.right > window.left && window.bottom > window.top) menu.keep_inside(window);
}

void draw_context_menu_popup(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context) {
    fit_context_menu_to_text(app);
    // The menu is taken out of the state while it draws and moved back afterwards. Any menu stored
    // in app.popups.context_menu during the draw is overwritten.
    std::optional<OpenContextMenu> menu = std::exchange(app.popups.context_menu, std::nullopt);
    if (!menu) return;
    menu->menu.draw(paint.scene, paint.transform, paint.text, paint.theme, context);
    app.popups.context_menu = std::move(menu);
}

void draw_emoji_picker(ChatState& app, const PaintContext& paint) {
    if (!app.popups.emoji_picker_open) return;
    push_hit_target(app.popups, app.layout.window_rect, UiTarget::Dismiss{});
    const Point at = place_popup(app.layout.window_rect, kEmojiPickerWidth, kEmojiPickerHeight, app.popups.emoji_anchor);
    const double x = at.x;
    const double y = at.y;
    draw_popup_frame(paint, Rect::from_xywh(x, y, kEmojiPickerWidth, kEmojiPickerHeight));

    // An absent or empty emoji target means the choice goes into the input, so the title reads
    // "Emoji"; otherwise it reads "Add reaction".
    const bool into_input = !app.selection.emoji_target || app.selection.emoji_target->empty();
    paint.draw_text(into_input ? "Emoji" : "Add reaction", paint.theme.primary_text, 13.0f, x + 14.0, y + 12.0);
    const std::span<const EmojiSection> sections = emoji_sections();
    paint.draw_text(sections[0].name, paint.theme.secondary_text, 10.5f, x + 14.0, y + 48.0);
    double gy = y + 64.0;
    draw_emoji_grid(paint, sections[0].emoji, x + 12.0, gy, app.popups.hit_targets);
    for (const EmojiSection& section : sections.subspan(1)) {
        paint.draw_text(section.name, paint.theme.secondary_text, 10.5f, x + 14.0, gy);
        gy += 16.0;
        draw_emoji_grid(paint, section.emoji, x + 12.0, gy, app.popups.hit_targets);
    }
}

void draw_edit_history(ChatState& app, const PaintContext& paint) {
    if (!app.selection.history_message) return;
    push_hit_target(app.popups, app.layout.window_rect, UiTarget::Dismiss{});
    // The message is looked up in the current view. When it is no longer there, only the Dismiss
    // target has been pushed and nothing is painted.
    const auto message = std::find_if(app.view.messages.begin(), app.view.messages.end(),
                                      [&](const Message& m) { return m.id == *app.selection.history_message; });
    if (message == app.view.messages.end()) return;

    struct Entry {
        std::string label;
        const std::string* text;
        double text_height;
    };
    std::vector<Entry> entries;
    // The current text comes first, then the stored history in reverse order. Index 0 is the only
    // entry drawn in the link and primary colours.
    entries.push_back({"Now · " + clock_label(message->ts), &message->text, 0.0});
    for (auto it = message->history.rbegin(); it != message->history.rend(); ++it) {
        entries.push_back({"Edited · " + clock_label(it->ts), &it->text, 0.0});
    }
    double height = 44.0;
    // The popup height is the sum of the wrapped heights measured here, at the same 352 wrap width
    // used for painting. Example: texts 20 and 40 high give 44 + 56 + 76 = 176.
    for (Entry& entry : entries) {
        entry.text_height = paint.text.measure_wrapped(*entry.text, 13.0f, welm_ui::weight::regular, kHistoryWrap).height;
        height += entry.text_height + 36.0;
    }
    const Point at = place_popup(app.layout.window_rect, kHistoryWidth, height, app.popups.history_anchor);
    const double x = at.x;
    const double y = at.y;
    draw_popup_frame(paint, Rect::from_xywh(x, y, kHistoryWidth, height));
    paint.draw_text("Edit history", paint.theme.primary_text, 13.0f, x + 14.0, y + 12.0);

    double r = y + 38.0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool current = i == 0;
        paint.draw_text(entries[i].label, current ? paint.theme.link_text : paint.theme.secondary_text, 11.0f,
                        x + 14.0, r);
        r += 18.0;
        welm_ui::TextStyle style;
        style.size = 13.0f;
        style.wrap_width = kHistoryWrap;
        const welm_ui::TextLayout& body = paint.text.layout_cached(*entries[i].text, style);
        paint.text.draw_layout(paint.scene, paint.transform.translated(x + 14.0, r), body,
                               current ? paint.theme.primary_text : paint.theme.secondary_text);
        r += entries[i].text_height + 8.0;
        // The separator goes only between entries, never after the last one.
        if (i + 1 < entries.size()) paint.stroke_hline(x + 12.0, x + 368.0, r, paint.theme.hairline);
        r += 6.0;
    }
}

void draw_attachment_picker(ChatState& app, const PaintContext& paint) {
    if (!app.attachments.attachment_popover_open) return;
    push_hit_target(app.popups, app.layout.window_rect, UiTarget::Dismiss{});
    const welm_ui::Theme& theme = paint.theme;
    const Rect& window = app.layout.window_rect;
    const double s = app.layout.text_scale;
    // Insets and thumbnail margins stop growing at scale 1.2, while the row pitch keeps growing
    // with s.
    const double s1 = std::min(s, 1.2);
    const AttachPickerMetrics m = AttachPickerMetrics::at(s);
    const double margin = AttachPickerMetrics::window_margin;
    const double inset = AttachPickerMetrics::row_inset;
    const std::size_t n = app.attachments.picker_entries.size();
    // Fewer rows are shown as the text grows: above 1.5 gives 2, above 1.15 gives 4, otherwise 6.
    // Example: s = 1.3 shows at most 4 files.
    const std::size_t rows = s > 1.5 ? 2 : s > 1.15 ? 4 : 6;
    const std::size_t shown = std::min(rows, n);

    // The width is 360 × min(s, 1.25), kept 24 narrower than the window but never under 220. The
    // outer max wins, so a 200-wide window still gets 220.
    const double w = std::max(std::min(360.0 * std::min(s, 1.25), window.width() - 24.0), 220.0);
    // Example at s = 1 with 9 files: 56 + 52 × 6 + 8 + 20 (the "more" line) + 8 = 404. With no
    // files it is 56 + 46 + 8 = 110.
    const double h =
        m.header + (n > 0 ? m.row_pitch * static_cast<double>(shown) + m.padding : m.empty_height) +
        (n > shown ? m.more_line : 0.0) + m.padding;
    const Rect composer = composer_rect(app, paint.text);
    // The popup starts at the composer's left edge and is pulled left so its right side keeps the
    // margin, but it never goes past the left margin.
    const double left =
        std::max(std::min(composer.left, window.right - w - margin), window.left + margin);
    const double bottom = composer.top - 10.0;
    // The bottom is fixed 10 above the composer. The top is kept at least the margin below the
    // window's top, which shortens the frame in a short window.
    const double top = std::max(bottom - h, window.top + margin);
    const double right = left + w;
    draw_popup_frame(paint, Rect{left, top, right, bottom});

    paint.draw_text("Share a file", theme.primary_text, 13.5f, left + m.text_inset, top + 12.0 * s);
    const std::string count = std::to_string(n);
    const double count_width = paint.text.measure(count, 11.5f).width;
    paint.draw_text(count, theme.secondary_text, 11.5f, right - m.text_inset - count_width,
                    top + 14.0 * s);

    // While a picker request is pending, a status equal to the loading text is not drawn here;
    // with no files, the empty-list line below shows that text.
    if (app.attachments.attachment_status &&
        !(app.attachments.picker_request.has_value() && *app.attachments.attachment_status == "Loading attachments…")) {
        const std::string& status = *app.attachments.attachment_status;
        // A status mentioning "failed" or "cancelled" is drawn in the danger colour.
        const bool trouble = status.find("failed") != std::string::npos || status.find("cancelled") != std::string::npos;
        paint.draw_text(paint.fit_text(status, 10.5f, w - 28.0),
                        trouble ? theme.danger : theme.secondary_text, 10.5f, left + m.text_inset,
                        top + 30.0 * s);
    }
    paint.stroke_hline(left + m.rule_inset, right - m.rule_inset, top + m.header - 4.0 * s,
                       theme.hairline);

    const double list_top = top + m.header + 4.0;
    const Color outline = Colors::hairline_on(theme.panel_surface, 26);
    for (std::size_t i = 0; i < shown; ++i) {
        const AttachableFile& entry = app.attachments.picker_entries[i];
        const double ti = list_top + m.row_pitch * static_cast<double>(i);
        const double bi = ti + m.row_pitch - m.row_gap;
        const Rect row{left + inset, ti, right - inset, bi};
        // The row under the pointer is lifted. The pointer position is read from the state, not
        // from this frame's hit test.
        if (row.contains(app.popups.pointer_position)) paint.fill_rounded_rect(row, Colors::lift(theme, 0.35), 10.0);

        const double thumb_left = left + inset + 6.0 * s1;
        const Rect thumb{thumb_left, ti + 5.0 * s1, thumb_left + 52.0 * std::min(s, 1.15), bi - 5.0 * s1};
        const std::string path = entry.path.string();
        bool painted = false;
        // Videos always show a clapper tile. An image shows its picture only when the store
        // already has it. Everything else, including an image not loaded yet, gets a picture or
        // page glyph on the panel surface.
        if (entry.is_video) {
            paint.fill_rounded_rect(thumb, theme.control_surface, 8.0);
            draw_centered(paint, "🎬", theme.secondary_text, 16.0f, thumb);
            painted = true;
        } else if (is_image_extension(entry.name)) {
            if (const auto image = stored_image(app.framework.images, path)) {
                welm_ui::paint_image_cover(paint.scene, paint.transform, *image, thumb, 8.0);
                painted = true;
            }
        }
        if (!painted) {
            paint.fill_rounded_rect(thumb, theme.panel_surface, 8.0);
            draw_centered(paint, is_image_extension(entry.name) ? "🖼" : "📄", theme.secondary_text, 16.0f, thumb);
        }
        paint.stroke_rounded_rect(thumb, outline, 8.0, 1.0);

        const double middle = (ti + bi) / 2.0;
        const double text_x = thumb.right + 12.0;
        paint.draw_text(paint.fit_text(entry.name, 13.5f, right - inset - thumb.right - 16.0),
                        theme.primary_text, 13.5f, text_x, middle - 15.0 * s1);
        paint.draw_text(welm_ui::format::bytes(entry.size), theme.secondary_text, 11.0f, text_x, middle + 4.0 * s1);
        // While an import is pending, the rows are painted but push no pick targets, so no second
        // file can be picked.
        if (!app.attachments.pending_import) push_hit_target(app.popups, row, UiTarget::AttachPick{path});
    }
    // The count covers the files not shown: 9 files with 6 rows reads "+3 more in the workspace".
    if (n > shown) {
        paint.draw_text("+" + std::to_string(n - shown) + " more in the workspace", theme.secondary_text, 11.0f,
                        left + 14.0, bottom - 16.0);
    }
    if (n == 0) {
        const std::string empty = app.attachments.picker_request.has_value()
                                      ? std::string("Loading attachments…")
                                      : "No attachments in " + attachment_root_dir().string();
        paint.draw_text(paint.fit_text(empty, 12.5f, w - 28.0), theme.secondary_text, 12.5f,
                        left + m.text_inset, top + 66.0 * s);
    }
}

}  // namespace chat
