/*
 * Edits one UTF-8 string with a caret (`cursor_`) and a selection end (`anchor_`), driven by key,
 * IME composition, pointer and accessibility input, and draws it with the text renderer. All
 * incoming text passes through `sanitized`, and typed or pasted text also through
 * `normalized_breaks`. Each `draw` lays the text out again and keeps a reference to its Pango
 * layout in `layout_`, together with `text_origin_` and `scroll_y_`. Hit-testing, line edges and
 * vertical moves read these through `synced_layout`, so they follow the last draw, and before the
 * first draw they fall back to scanning for "\n" or to the text's ends. Edits set `dirty_`, which
 * `take_dirty` reports once.
 */
#include "welm_ui/text_input.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "utf8/utf8.h"
#include "welm_ui/a11y.h"
#include "welm_ui/clipboard.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"

namespace welm_ui {
namespace {

// Deleter that lets a `std::unique_ptr` free a Pango line iterator when the selection loop ends.
struct LayoutIterFree {
    void operator()(PangoLayoutIter* it) const { pango_layout_iter_free(it); }
};
using LayoutIter = std::unique_ptr<PangoLayoutIter, LayoutIterFree>;

// U+FFFD as UTF-8, the one replacement `sanitized` writes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Gap between the rect's left edge and the text; the wrap width loses it on both sides.
constexpr double kPaddingX = 4.0;

// Valid UTF-8 without NUL bytes, the form Pango lays out unchanged: each ill-formed sequence
// and each NUL becomes U+FFFD.
std::string sanitized(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const welm::utf8::Sequence seq = welm::utf8::sequence_at(text, i);
        // A NUL is valid UTF-8 but is replaced as well, because `synced_layout` compares against
        // `pango_layout_get_text`, a C string that would end at the NUL.
        if (!seq.valid || text[i] == '\0') {
            out += kReplacement;
        } else {
            out.append(text.substr(i, seq.length));
        }
        i += seq.length;
    }
    return out;
}

// Line breaks as "\n" ("\r\n" and a lone "\r" too); blanks instead in a single-line input.
std::string normalized_breaks(std::string_view text, bool multi_line) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // "a\r\nb" becomes "a\nb" in a multi-line input and "a b" in a single-line one; a lone
            // "\r" is treated the same way.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        out += (c == '\n' && !multi_line) ? ' ' : c;
    }
    return out;
}

// True for UTF-8 continuation bytes (10xxxxxx), which are never the start of a character.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

double from_pango(int v) {
    return static_cast<double>(v) / PANGO_SCALE;
}

// Clamping to ±1e6 keeps the product within int range: 1e6 × 1024 = 1.024e9 < 2^31.
int to_pango(double v) {
    return static_cast<int>(std::clamp(v, -1e6, 1e6) * PANGO_SCALE);
}

// The byte offsets where the caret may rest (grapheme boundaries), ascending, 0 and the end
// included.
std::vector<std::size_t> cursor_stops(const std::string& text) {
    // `pango_get_log_attrs` needs one entry for each character plus one for the end position.
    const std::size_t chars =
        static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
    std::vector<PangoLogAttr> attrs(chars + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1,
                        pango_language_from_string("en-us"), attrs.data(),
                        static_cast<int>(attrs.size()));
    std::vector<std::size_t> stops;
    std::size_t offset = 0;
    // Walks every character boundary. For "e" followed by a combining acute accent and then "x"
    // (bytes 1+2+1), the stops are {0, 3, 4}, and 1 is skipped because it falls inside a grapheme.
    for (std::size_t i = 0; i <= chars; ++i) {
        if (attrs[i].is_cursor_position || i == 0 || i == chars) stops.push_back(offset);
        if (i < chars) offset += welm::utf8::sequence_length(text, offset);
    }
    return stops;
}

// `index` moved on by `trailing` characters, within `text`.
std::size_t past_trailing(const char* text, std::size_t size, int index, int trailing) {
    // Pango reports a hit on a grapheme's trailing half as its start index plus `trailing`
    // characters. For a 2-byte "é" at byte 0, (0, 1) becomes 2.
    std::size_t at = std::min(static_cast<std::size_t>(std::max(index, 0)), size);
    while (trailing-- > 0 && at < size) {
        at += welm::utf8::sequence_length(std::string_view(text, size), at);
    }
    return std::min(at, size);
}

// Draws `layout` with its logical top-left at the transform origin. Save and restore keep the
// scene's cairo state, and nothing is drawn when `set_transform` returns false.
void show_layout(Scene& scene, const Transform& transform, PangoLayout* layout, Color color) {
    cairo_t* cr = scene.cairo();
    if (cr == nullptr) return;
    cairo_save(cr);
    if (set_transform(cr, transform)) {
        cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        cairo_new_path(cr);
    }
    cairo_restore(cr);
}

}  // namespace

TextInput TextInput::local(float text_size) {
    return TextInput(text_size);
}

// Keeps the caret and anchor, clamped to the new length and pulled back to the start of a
// character. An unchanged text returns early, and `dirty_` is left as it is.
void TextInput::set_text(std::string_view text) {
    std::string clean = sanitized(text);
    if (clean == text_) return;
    text_ = std::move(clean);
    const auto floor_boundary = [&](std::size_t o) {
        o = std::min(o, text_.size());
        while (o > 0 && o < text_.size() && is_continuation(text_[o])) --o;
        return o;
    };
    cursor_ = floor_boundary(cursor_);
    anchor_ = floor_boundary(anchor_);
}

// Snaps the offset the same way as `set_text` and collapses the selection to it.
void TextInput::set_cursor(std::size_t offset) {
    offset = std::min(offset, text_.size());
    while (offset > 0 && offset < text_.size() && is_continuation(text_[offset])) --offset;
    cursor_ = anchor_ = offset;
}

// Losing focus collapses the selection, drops any composition and ends a drag.
void TextInput::set_focus(bool focused) {
    if (!focused) {
        anchor_ = cursor_;
        composition_.clear();
        dragging_ = false;
    }
    focused_ = focused;
}

// Returns the text once per run of edits, then nothing until the next edit.
std::optional<std::string> TextInput::take_dirty() {
    if (!dirty_) return std::nullopt;
    dirty_ = false;
    return text_;
}

// Inserts as typing would, but restores `dirty_` afterwards, so this insertion is not reported by
// `take_dirty`. Returns the new text only when something changed.
std::optional<std::string> TextInput::insert_at_cursor(std::string_view text) {
    const bool was_dirty = dirty_;
    composition_.clear();
    const bool changed = replace_selection(text);
    dirty_ = was_dirty;
    if (!changed) return std::nullopt;
    return text_;
}

std::optional<std::pair<std::size_t, std::size_t>> TextInput::selection_range_public() const {
    if (!has_selection()) return std::nullopt;
    return std::pair{std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
}

// Handles accessibility set-text and clear requests. The caret moves to the end, and unlike
// `set_text` the change marks the input dirty. A set-text request without text is refused.
bool TextInput::perform_action(const a11y::SemanticRequest& request) {
    if (request.tag == a11y::semantic_tag::set_text && request.text) {
        text_ = sanitized(*request.text);
    } else if (request.tag == a11y::semantic_tag::clear) {
        text_.clear();
    } else {
        return false;
    }
    cursor_ = anchor_ = text_.size();
    composition_.clear();
    dirty_ = true;
    return true;
}

// Replaces the selection, or inserts at the caret when nothing is selected. For "hello" with
// anchor 1 and cursor 4, inserting "X" gives "hXo" with the caret at 2. Inserting nothing with no
// selection changes nothing and returns false, so `dirty_` stays as it was.
bool TextInput::replace_selection(std::string_view s) {
    const std::string insert = sanitized(normalized_breaks(s, options.multi_line));
    const std::size_t start = std::min(anchor_, cursor_);
    const std::size_t end = std::max(anchor_, cursor_);
    if (insert.empty() && start == end) return false;
    text_.replace(start, end - start, insert);
    cursor_ = anchor_ = start + insert.size();
    dirty_ = true;
    return true;
}

// Only clamps the offset; callers pass grapheme stops or Pango offsets.
void TextInput::move_caret(std::size_t to, bool extend) {
    cursor_ = std::min(to, text_.size());
    if (!extend) anchor_ = cursor_;
}

// Recomputes every stop on each call. Returns the largest stop below `offset`: with stops {0, 3,
// 4}, offset 3 gives 0.
std::size_t TextInput::previous_stop(std::size_t offset) const {
    const std::vector<std::size_t> stops = cursor_stops(text_);
    auto it = std::lower_bound(stops.begin(), stops.end(), offset);
    return it == stops.begin() ? 0 : *(it - 1);
}

// Returns the smallest stop above `offset`, or the text end when there is none: with stops {0, 3,
// 4}, offset 3 gives 4.
std::size_t TextInput::next_stop(std::size_t offset) const {
    const std::vector<std::size_t> stops = cursor_stops(text_);
    auto it = std::upper_bound(stops.begin(), stops.end(), offset);
    return it == stops.end() ? text_.size() : *it;
}

PangoLayout* TextInput::synced_layout() const {
    if (!layout_) return nullptr;
    PangoLayout* layout = layout_.get();
    // The kept layout may hold an older text, or the single blank `draw` lays out for empty text.
    // Attributes are cleared first so no ranges remain that belong to the old text.
    if (std::string_view(pango_layout_get_text(layout)) != text_) {
        pango_layout_set_attributes(layout, nullptr);
        pango_layout_set_text(layout, text_.data(), static_cast<int>(text_.size()));
    }
    return layout;
}

std::optional<std::size_t> TextInput::offset_at(Point p) const {
    PangoLayout* layout = synced_layout();
    if (layout == nullptr || !std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    int index = 0;
    int trailing = 0;
    // Pointer coordinates are taken relative to where the last draw placed the text.
    pango_layout_xy_to_index(layout, to_pango(p.x - text_origin_.x), to_pango(p.y - text_origin_.y),
                             &index, &trailing);
    return past_trailing(text_.data(), text_.size(), index, trailing);
}

std::size_t TextInput::line_edge(std::size_t offset, bool end) const {
    PangoLayout* layout = synced_layout();
    // With no layout yet, lines are the "\n"-separated pieces. For "ab\ncd" at offset 4, the start
    // is 3 and the end is 5.
    if (layout == nullptr) {
        if (end) {
            const std::size_t nl = text_.find('\n', offset);
            return nl == std::string::npos ? text_.size() : nl;
        }
        const std::size_t nl = offset == 0 ? std::string::npos : text_.rfind('\n', offset - 1);
        return nl == std::string::npos ? 0 : nl + 1;
    }
    int line_no = 0;
    int x = 0;
    pango_layout_index_to_line_x(layout, static_cast<int>(offset), FALSE, &line_no, &x);
    const PangoLayoutLine* line = pango_layout_get_line_readonly(layout, line_no);
    if (line == nullptr) return offset;
    const std::size_t start = static_cast<std::size_t>(line->start_index);
    if (!end) return start;
    // `length` counts the line's bytes from `start_index`; the minimum keeps the result inside the
    // text.
    std::size_t stop = std::min(start + static_cast<std::size_t>(line->length), text_.size());
    // A line that wraps at a blank ends before it: after the blank is the next line's start.
    if (line_no + 1 < pango_layout_get_line_count(layout) && stop > start && stop < text_.size() &&
        text_[stop] != '\n' && (text_[stop - 1] == ' ' || text_[stop - 1] == '\t')) {
        stop = previous_stop(stop);
    }
    return stop;
}

// Moves `lines` lines up or down, keeping the caret's x on the target line. Moving past the first
// line goes to 0 and past the last to the end; without a layout, up goes to 0 and down to the end.
std::size_t TextInput::vertical_target(std::size_t offset, int lines) const {
    PangoLayout* layout = synced_layout();
    if (layout == nullptr) return lines < 0 ? 0 : text_.size();
    int line_no = 0;
    int x = 0;
    pango_layout_index_to_line_x(layout, static_cast<int>(offset), FALSE, &line_no, &x);
    const int target = line_no + lines;
    if (target < 0) return 0;
    if (target >= pango_layout_get_line_count(layout)) return text_.size();
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, target);
    if (line == nullptr) return offset;
    int index = 0;
    int trailing = 0;
    pango_layout_line_x_to_index(line, x, &index, &trailing);
    return past_trailing(text_.data(), text_.size(), index, trailing);
}

bool TextInput::handle_key(const KeyEvent& key, const EventContext& context) {
    if (key.released) return false;
    const bool shift = context.shift();
    if (const std::string* ch = key.character()) {
        // Control without Alt turns a character into a shortcut. The character is lower-cased, so
        // Control+Shift+C copies too, and multi-byte characters map to 0 and are not handled.
        if (context.control() && (context.modifiers & modifiers::alt) == 0) {
            const char c =
                ch->size() == 1
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>((*ch)[0])))
                    : 0;
            switch (c) {
                case 'a':
                    // Selects everything, with the caret at the end.
                    anchor_ = 0;
                    cursor_ = text_.size();
                    return true;
                case 'c':
                case 'x':
                    // Copy or cut with nothing selected still consumes the key.
                    if (!has_selection()) return true;
                    clipboard::set_text(std::string_view(text_).substr(
                        std::min(anchor_, cursor_),
                        std::max(anchor_, cursor_) - std::min(anchor_, cursor_)));
                    if (c == 'x') replace_selection("");
                    return true;
                case 'v':
                    // Pasted text goes through `replace_selection`, so its breaks become blanks in
                    // a single-line input.
                    if (std::optional<std::string> pasted = clipboard::text())
                        replace_selection(*pasted);
                    return true;
                default:
                    return false;
            }
        }
        // Typing commits over the selection and ends any composition in progress.
        composition_.clear();
        replace_selection(*ch);
        return true;
    }
    switch (std::get<NamedKey>(key.key)) {
        case NamedKey::Enter:
            // Enter submits, except Shift+Enter in a multi-line input, which inserts a break. A
            // single-line input that does not submit leaves Enter unhandled.
            if (options.enter_submits && !(shift && options.multi_line)) {
                submit_ = true;
                return true;
            }
            if (!options.multi_line) return false;
            replace_selection("\n");
            return true;
        case NamedKey::Backspace:
            // With no selection, the previous grapheme is selected first, so a whole grapheme is
            // deleted.
            if (!has_selection()) anchor_ = previous_stop(cursor_);
            replace_selection("");
            return true;
        case NamedKey::Delete:
            if (!has_selection()) anchor_ = next_stop(cursor_);
            replace_selection("");
            return true;
        case NamedKey::ArrowLeft:
            // Without Shift, an existing selection collapses to its start instead of moving the
            // caret.
            move_caret(
                has_selection() && !shift ? std::min(anchor_, cursor_) : previous_stop(cursor_),
                shift);
            return true;
        case NamedKey::ArrowRight:
            move_caret(has_selection() && !shift ? std::max(anchor_, cursor_) : next_stop(cursor_),
                       shift);
            return true;
        case NamedKey::ArrowUp:
            move_caret(vertical_target(cursor_, -1), shift);
            return true;
        case NamedKey::ArrowDown:
            move_caret(vertical_target(cursor_, 1), shift);
            return true;
        case NamedKey::Home:
            // Control+Home goes to the start of the whole text, plain Home to the start of the
            // line.
            move_caret(context.control() ? 0 : line_edge(cursor_, false), shift);
            return true;
        case NamedKey::End:
            move_caret(context.control() ? text_.size() : line_edge(cursor_, true), shift);
            return true;
        default:
            return false;
    }
}

void TextInput::handle_event(const Event& event, const EventContext& context,
                             automerge_doc::Document& doc, bool& handled, double scale_factor,
                             const LayoutContext& layout) {
    (void)doc;
    (void)layout;
    // A scale factor that is not finite and positive counts as 1. Pointer positions are divided by
    // it into logical pixels.
    if (!std::isfinite(scale_factor) || !(scale_factor > 0.0)) scale_factor = 1.0;
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (focused_ && handle_key(*key, context)) handled = true;
    } else if (const auto* composition = std::get_if<TextCompositionEvent>(&event)) {
        if (!focused_) return;
        // Each composition event replaces the whole pending composition; breaks in it become
        // blanks.
        composition_ = sanitized(normalized_breaks(composition->text, false));
        handled = true;
    } else if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        // The last position is kept because button events carry none of their own.
        pointer_ = Point{move->position.x / scale_factor, move->position.y / scale_factor};
        if (dragging_) {
            // Dragging moves only the caret; the anchor stays where the press put it.
            if (std::optional<std::size_t> at = offset_at(*pointer_)) cursor_ = *at;
            handled = true;
        }
    } else if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
        if (button->button != 0) return;
        if (button->released) {
            if (dragging_) handled = true;
            dragging_ = false;
            return;
        }
        // Only presses inside the rect start a drag.
        if (!pointer_ || !rect.contains(*pointer_)) return;
        // Before the first draw there is no layout, so a click puts the caret at the end.
        // Shift+click keeps the anchor and extends the selection.
        cursor_ = offset_at(*pointer_).value_or(text_.size());
        if (!context.shift()) anchor_ = cursor_;
        composition_.clear();
        dragging_ = true;
        handled = true;
    }
}

void TextInput::draw(State& state, Painter& painter) {
    (void)state;
    draw(painter);
}

void TextInput::draw(Painter& painter) {
    if (rect.is_empty()) return;
    TextStyle style;
    style.size = text_size_;
    // The wrap width is the rect minus the padding on both sides, and at least 1.
    if (options.wrap) style.wrap_width = std::max(rect.width() - 2.0 * kPaddingX, 1.0);
    // A one-blank layout gives the line metrics of an empty text.
    TextLayout fresh =
        painter.text.layout(text_.empty() ? std::string_view(" ") : std::string_view(text_), style);
    // A long wrapped text has no single Pango layout. Then nothing is drawn, and `layout_` keeps
    // whatever it held before.
    if (fresh.pango_layout() == nullptr) return;
    // Takes a reference of its own so the layout outlives `fresh`; the deleter releases it.
    layout_ =
        std::shared_ptr<PangoLayout>(static_cast<PangoLayout*>(g_object_ref(fresh.pango_layout())),
                                     [](PangoLayout* l) { g_object_unref(l); });
    PangoLayout* layout = synced_layout();

    // What is shown: the text with the composition at the caret, underlined.
    const bool composing = focused_ && !composition_.empty();
    PangoLayout* shown = layout;
    std::shared_ptr<PangoLayout> composed;
    std::size_t caret = cursor_;
    // The composition is laid out in a copy, so `layout_` keeps the committed text for
    // hit-testing. For "ab" with the caret at 1 and composition "xy", "axyb" is shown, with [1, 3)
    // underlined and the caret at 3.
    if (composing) {
        composed = std::shared_ptr<PangoLayout>(pango_layout_copy(layout),
                                                [](PangoLayout* l) { g_object_unref(l); });
        shown = composed.get();
        std::string text = text_;
        text.insert(cursor_, composition_);
        pango_layout_set_text(shown, text.data(), static_cast<int>(text.size()));
        PangoAttrList* attrs = pango_attr_list_new();
        PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        underline->start_index = static_cast<guint>(cursor_);
        underline->end_index = static_cast<guint>(cursor_ + composition_.size());
        pango_attr_list_insert(attrs, underline);
        pango_layout_set_attributes(shown, attrs);
        pango_attr_list_unref(attrs);
        caret = cursor_ + composition_.size();
    }

    // Keep the caret in view, and the scroll within the text.
    PangoRectangle strong;
    pango_layout_get_cursor_pos(shown, static_cast<int>(caret), &strong, nullptr);
    const double caret_top = from_pango(strong.y);
    const double caret_bottom = caret_top + from_pango(strong.height);
    PangoRectangle logical;
    pango_layout_get_extents(shown, nullptr, &logical);
    const double content_height = from_pango(logical.height);
    // For a rect 20 high and a caret bottom at 45 with scroll 0, the scroll becomes 25. Content 60
    // high then clamps it to at most 40.
    if (focused_) {
        if (caret_bottom - scroll_y_ > rect.height()) scroll_y_ = caret_bottom - rect.height();
        if (caret_top < scroll_y_) scroll_y_ = caret_top;
    }
    scroll_y_ = std::clamp(scroll_y_, 0.0, std::max(0.0, content_height - rect.height()));
    // Content shorter than the rect is centred: a height of 18 in a rect of 30 starts 6 down.
    const double centring = std::max(0.0, (rect.height() - content_height) / 2.0);
    // Stored for the pointer events after this draw.
    text_origin_ = Point{rect.left + kPaddingX, rect.top + centring - scroll_y_};

    Scene& scene = painter.scene;
    const Theme& theme = painter.theme;
    scene.push_clip(rect, painter.transform);
    const Transform origin = painter.transform.translated(text_origin_.x, text_origin_.y);

    // Highlighted line by line from Pango's x ranges. It is skipped while composing, because the
    // shown text no longer matches the selection offsets.
    if (has_selection() && !composing) {
        const int start = static_cast<int>(std::min(anchor_, cursor_));
        const int end = static_cast<int>(std::max(anchor_, cursor_));
        const LayoutIter it{pango_layout_get_iter(shown)};
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it.get());
            const int from = std::max(start, line->start_index);
            const int to = std::min(end, line->start_index + line->length);
            if (from < to) {
                int y0 = 0;
                int y1 = 0;
                pango_layout_iter_get_line_yrange(it.get(), &y0, &y1);
                int* ranges = nullptr;
                int count = 0;
                pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
                for (int i = 0; i < count; ++i) {
                    scene.fill(Rect{from_pango(ranges[2 * i]), from_pango(y0),
                                    from_pango(ranges[2 * i + 1]), from_pango(y1)},
                               theme.selection, origin);
                }
                g_free(ranges);
            }
        } while (pango_layout_iter_next_line(it.get()));
    }

    // An empty input shows its placeholder in the secondary colour.
    if (text_.empty() && !composing) {
        if (!placeholder_.empty()) {
            painter.text.draw_text_weighted(scene, origin, placeholder_, text_size_,
                                            weight::regular, theme.secondary_text);
        }
    } else {
        show_layout(scene, origin, shown, theme.primary_text);
    }

    if (focused_) {
        const double x = from_pango(strong.x);
        // The caret is a bar 1.5 wide at the strong cursor position of the shown text.
        scene.fill(Rect{x, caret_top, x + 1.5, caret_bottom}, theme.primary_text, origin);
    }
    // Pops the clip pushed before drawing.
    scene.pop_layer();
}

}  // namespace welm_ui
