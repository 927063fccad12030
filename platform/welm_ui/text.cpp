/*
 * Lays out, measures and draws text with Pango on Cairo. TextRenderer owns one Pango context and
 * turns text plus a style into a TextLayout: one PangoLayout in general, or, for long wrapped text
 * that is not ellipsized, a list of lines it breaks itself, whose own PangoLayouts are made only
 * when a line is hit-tested or drawn. Two caches sit in front of layout: measured sizes (cleared
 * whole when full) and laid-out texts (least recently used first out), and both are emptied when
 * the text scale changes. preload_fonts lets a background thread make Pango choose fonts ahead of
 * time. settle() joins that thread, and every method that touches the context calls it first.
 */
#include "welm_ui/text.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "welm_ui/scene.h"

namespace welm_ui {
namespace {

// A comma-separated family list, parsed by pango_font_description_from_string.
constexpr const char* kFamily = "Inter, Noto Sans";
constexpr double kMaxPixelSize = 2048.0;  // larger font sizes are drawn at this size
// The number of measured sizes kept in cache_ before it is cleared whole.
constexpr std::size_t kCacheLimit = 4096;
// Laid-out texts kept: more than one frame of the window draws.
constexpr std::size_t kLayoutCacheLimit = 768;
// Fontsets preload_fonts has Pango choose at once.
constexpr std::size_t kInFlight = 4;
// Wrapped texts longer than this are broken into lines here (TextRenderer::layout_lines).
constexpr std::size_t kLongText = 4096;
// The stretch of a paragraph shaped at once to find where its lines break: a few lines.
constexpr std::size_t kBreakWindow = 2048;
// Marks and other zero-width characters shown in a row on one character of a long text.
constexpr int kMarksShown = 32;
// How far above and below the clip a line of a long text is still drawn: its marks may reach
// out of its box.
constexpr double kInkReach = 256.0;

// Combines hash `v` into `h`, in the same way KeyHash does inline.
std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Any weight code other than the three named ones maps to bold.
int pango_weight(std::uint8_t code) {
    switch (code) {
        case weight::regular:
            return PANGO_WEIGHT_NORMAL;
        case weight::medium:
            return PANGO_WEIGHT_MEDIUM;
        case weight::semibold:
            return PANGO_WEIGHT_SEMIBOLD;
        default:
            return PANGO_WEIGHT_BOLD;
    }
}

// The font of text `px` pixels high in the weight coded `weight`; the caller frees it.
PangoFontDescription* font_description(double px, std::uint8_t weight) {
    PangoFontDescription* font = pango_font_description_from_string(kFamily);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(pango_weight(weight)));
    // The size is in Pango units, 1024 per pixel: 14 px becomes 14336, and anything over 2048 px
    // is capped at 2048 * 1024.
    pango_font_description_set_absolute_size(font, std::min(px, kMaxPixelSize) * PANGO_SCALE);
    return font;
}

// Pango needs valid UTF-8 without NUL bytes: invalid sequences and NULs become U+FFFD.
std::string sanitized(std::string_view text) {
    // Fast path: an all-valid string is copied unchanged. With an explicit length, g_utf8_validate
    // also stops at a NUL byte.
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end) &&
        end == text.data() + text.size()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    // Each pass copies the longest valid prefix, then writes one U+FFFD for the bad byte and its
    // trailing continuation bytes. "a\0b" becomes "a", U+FFFD, "b", and a truncated "\xE2\x82"
    // becomes a single U+FFFD.
    while (i < text.size()) {
        const char* start = text.data() + i;
        const char* stop = nullptr;
        g_utf8_validate(start, static_cast<gssize>(text.size() - i), &stop);
        out.append(start, static_cast<std::size_t>(stop - start));
        i += static_cast<std::size_t>(stop - start);
        if (i < text.size()) {
            out += "\xEF\xBF\xBD";
            // Skip the bad byte (a NUL or an invalid sequence start).
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// Drops the zero-width characters (marks, joiners, selectors) past the first kMarksShown in a row,
// moving `starts` (ascending offsets into `text`) with the text.
void limit_marks(std::string& text, std::vector<std::size_t>& starts) {
    std::string out;
    out.reserve(text.size());
    std::size_t next_start = 0;
    int in_a_row = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        while (next_start < starts.size() && starts[next_start] <= pos) starts[next_start++] = out.size();
        const char* at = text.data() + pos;
        const gunichar c = g_utf8_get_char(at);
        const auto length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
        // Any visible character resets the count. A letter followed by 40 combining marks keeps
        // the letter and the first 32 marks.
        in_a_row = g_unichar_ismark(c) || g_unichar_iszerowidth(c) ? in_a_row + 1 : 0;
        if (in_a_row <= kMarksShown) out.append(at, length);
        pos += length;
    }
    while (next_start < starts.size()) starts[next_start++] = out.size();
    text = std::move(out);
}

// The attributes of the rich runs (whose offsets in the text are `starts`) over the bytes
// [from, to) of the text, moved to start at 0; none without runs.
PangoAttrList* run_attributes(std::span<const RichRun> runs, std::span<const std::size_t> starts, std::size_t from,
                              std::size_t to) {
    // Callers test for nullptr and then leave the layout without attributes.
    if (runs.empty()) return nullptr;
    PangoAttrList* attrs = pango_attr_list_new();
    // Widens an 8-bit channel to Pango's 16 bits: 255 * 257 = 65535, and 0 stays 0.
    const auto c16 = [](std::uint8_t v) { return static_cast<guint16>(v * 257); };
    // Run i covers [starts[i], starts[i + 1]). A run with no following start gets no attributes.
    for (std::size_t i = 0; i < runs.size() && i + 1 < starts.size(); ++i) {
        const std::size_t begin = std::max(starts[i], from);
        const std::size_t end = std::min(starts[i + 1], to);
        if (begin >= end) continue;
        const auto add = [&](PangoAttribute* attr) {
            // Indices are relative to `from` because the layout holds only those bytes. A run at
            // [10, 30) in the window [20, 100) becomes [0, 10).
            attr->start_index = static_cast<guint>(begin - from);
            attr->end_index = static_cast<guint>(end - from);
            pango_attr_list_insert(attrs, attr);
        };
        const RichRun& run = runs[i];
        if (run.color) add(pango_attr_foreground_new(c16((*run.color)[0]), c16((*run.color)[1]), c16((*run.color)[2])));
        if (run.background) {
            add(pango_attr_background_new(c16((*run.background)[0]), c16((*run.background)[1]),
                                          c16((*run.background)[2])));
        }
        if (run.emphasis) add(pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    }
    return attrs;
}

// A NaN or infinite wrap width counts as no wrapping.
bool wraps(const TextStyle& style) { return style.wrap_width && std::isfinite(*style.wrap_width); }

// Only a finite, positive factor is used. Others leave Pango's default spacing.
std::optional<float> line_factor(const TextStyle& style) {
    if (style.line_height_factor && std::isfinite(*style.line_height_factor) && *style.line_height_factor > 0.0f) {
        return style.line_height_factor;
    }
    return std::nullopt;
}

}  // namespace

// ---- TextLayout ----

TextLayout::TextLayout(TextLayout&& other) noexcept
    : layout_(std::exchange(other.layout_, nullptr)),
      lines_(std::exchange(other.lines_, {})),
      line_context_(std::exchange(other.line_context_, nullptr)),
      line_font_(std::exchange(other.line_font_, nullptr)),
      runs_(std::exchange(other.runs_, {})),
      starts_(std::exchange(other.starts_, {})),
      text_(std::move(other.text_)),
      size_(other.size_),
      offset_x_(other.offset_x_),
      offset_y_(other.offset_y_) {}

// Frees this object's Pango objects before taking `other`'s, and leaves `other` empty so its
// destructor frees nothing twice. Self-assignment is skipped.
TextLayout& TextLayout::operator=(TextLayout&& other) noexcept {
    if (this != &other) {
        release();
        layout_ = std::exchange(other.layout_, nullptr);
        lines_ = std::exchange(other.lines_, {});
        line_context_ = std::exchange(other.line_context_, nullptr);
        line_font_ = std::exchange(other.line_font_, nullptr);
        runs_ = std::exchange(other.runs_, {});
        starts_ = std::exchange(other.starts_, {});
        text_ = std::move(other.text_);
        size_ = other.size_;
        offset_x_ = other.offset_x_;
        offset_y_ = other.offset_y_;
    }
    return *this;
}

TextLayout::~TextLayout() { release(); }

// Drops the whole-text layout, each line layout made so far, the context reference held for line
// layouts, and the font description given by layout_lines.
void TextLayout::release() {
    if (layout_ != nullptr) g_object_unref(layout_);
    layout_ = nullptr;
    for (const Line& line : lines_) {
        if (line.layout != nullptr) g_object_unref(line.layout);
    }
    lines_.clear();
    if (line_context_ != nullptr) g_object_unref(line_context_);
    line_context_ = nullptr;
    if (line_font_ != nullptr) pango_font_description_free(line_font_);
    line_font_ = nullptr;
    runs_.clear();
    starts_.clear();
}

// Shapes a line on first use and keeps the layout in the line, so later hit tests and draws reuse
// it. `offset_x` is the line's own logical x, subtracted when the line is placed.
PangoLayout* TextLayout::line_layout(const Line& line) const {
    if (line.layout != nullptr) return line.layout;
    line.layout = pango_layout_new(line_context_);
    pango_layout_set_font_description(line.layout, line_font_);
    if (PangoAttrList* attrs = run_attributes(runs_, starts_, line.start, line.end)) {
        pango_layout_set_attributes(line.layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(line.layout, text_.data() + line.start, static_cast<int>(line.end - line.start));
    PangoRectangle logical;
    pango_layout_get_extents(line.layout, nullptr, &logical);
    line.offset_x = static_cast<double>(logical.x) / PANGO_SCALE;
    return line.layout;
}

// Lines broken by layout_lines are counted directly. Otherwise Pango counts them, and a text with
// nothing laid out has 0.
int TextLayout::line_count() const {
    if (!lines_.empty()) return static_cast<int>(lines_.size());
    return layout_ != nullptr ? pango_layout_get_line_count(layout_) : 0;
}

std::size_t TextLayout::line_at_y(double y) const {
    const auto it = std::partition_point(lines_.begin(), lines_.end(),
                                         [&](const Line& line) { return line.y + line.height <= y; });
    return std::min(static_cast<std::size_t>(it - lines_.begin()), lines_.size() - 1);
}

// Text broken into lines by layout_lines is never ellipsized, because layout_text sends only
// non-ellipsized text there.
bool TextLayout::is_ellipsized() const { return layout_ != nullptr && pango_layout_is_ellipsized(layout_); }

// Non-finite points and empty layouts give 0.
std::size_t TextLayout::byte_index_at(Point p) const {
    if ((layout_ == nullptr && lines_.empty()) || !std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
    int index = 0;
    int trailing = 0;
    std::size_t start = 0;
    if (!lines_.empty()) {
        const Line& line = lines_[line_at_y(p.y)];
        start = line.start;
        PangoLayout* layout = line_layout(line);
        // The clamp to ±1e6 px keeps the Pango-unit value (about 1.02e9) within an int.
        const double x = std::clamp(p.x - line.x + line.offset_x, -1e6, 1e6);
        // Maps y from the line box, clamped into the line, to the line layout's own coordinates:
        // box baseline (`ascent`) onto the layout's baseline.
        const double y = std::clamp(p.y - line.y, 0.0, line.height) - line.ascent +
                         static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        pango_layout_xy_to_index(layout, static_cast<int>(x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE), &index,
                                 &trailing);
    } else {
        const double x = std::clamp(p.x + offset_x_, -1e6, 1e6);
        const double y = std::clamp(p.y + offset_y_, -1e6, 1e6);
        pango_layout_xy_to_index(layout_, static_cast<int>(x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE),
                                 &index, &trailing);
    }
    // Pango's index is relative to the line's text, so the line's start is added back.
    std::size_t at = start + static_cast<std::size_t>(std::max(index, 0));
    // `trailing` counts characters past the grapheme start.
    while (trailing-- > 0 && at < text_.size()) {
        at = static_cast<std::size_t>(g_utf8_next_char(text_.data() + at) - text_.data());
    }
    return std::min(at, text_.size());
}

Rect TextLayout::caret_rect(std::size_t index) const {
    index = std::min(index, text_.size());
    if (!lines_.empty()) {
        // The search starts at the second line, so `it - 1` is always a valid line. With lines
        // starting at 0, 40 and 80, index 50 and index 40 both fall in the line starting at 40.
        const auto it = std::partition_point(lines_.begin() + 1, lines_.end(),
                                             [&](const Line& line) { return line.start <= index; });
        const Line& line = *(it - 1);
        PangoLayout* layout = line_layout(line);
        PangoRectangle strong;
        // An index past this line's end is clamped to its end.
        pango_layout_get_cursor_pos(layout, static_cast<int>(std::min(index, line.end) - line.start), &strong, nullptr);
        // The top of the line layout in box coordinates: its baseline is placed at line.y +
        // ascent.
        const double top = line.y + line.ascent - static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        return Rect::from_xywh(line.x + static_cast<double>(strong.x) / PANGO_SCALE - line.offset_x,
                               top + static_cast<double>(strong.y) / PANGO_SCALE,
                               static_cast<double>(strong.width) / PANGO_SCALE,
                               static_cast<double>(strong.height) / PANGO_SCALE);
    }
    if (layout_ == nullptr) return {};
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout_, static_cast<int>(index), &strong, nullptr);
    // Coordinates are made relative to the logical rectangle's corner, which draw_layout places at
    // the origin.
    const double x = static_cast<double>(strong.x) / PANGO_SCALE - offset_x_;
    const double y = static_cast<double>(strong.y) / PANGO_SCALE - offset_y_;
    return Rect::from_xywh(x, y, static_cast<double>(strong.width) / PANGO_SCALE,
                           static_cast<double>(strong.height) / PANGO_SCALE);
}

// Keeps the logical rectangle's origin and size in pixels. draw_layout and caret_rect use the
// origin to put the rectangle's corner at 0,0.
void TextLayout::measure_extents() {
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    offset_x_ = static_cast<double>(logical.x) / PANGO_SCALE;
    offset_y_ = static_cast<double>(logical.y) / PANGO_SCALE;
    size_ = {static_cast<float>(static_cast<double>(logical.width) / PANGO_SCALE),
             static_cast<float>(static_cast<double>(logical.height) / PANGO_SCALE)};
}

// ---- TextRenderer ----

std::size_t TextRenderer::KeyHash::operator()(const Key& k) const {
    // Combines the hashes of all four key fields, so keys differing only in wrap width or weight
    // hash apart.
    std::size_t h = std::hash<std::string>()(k.text);
    h ^= std::hash<float>()(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int>()(k.weight) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<double>()(k.wrap) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Every LayoutKey field takes part. rich, ellipsize and align are packed into one word at bits 0,
// 1 and 2 and up.
std::size_t TextRenderer::LayoutKeyHash::operator()(const LayoutKey& k) const {
    std::size_t h = std::hash<std::string>()(k.text);
    h = mix(h, std::hash<float>()(k.size));
    h = mix(h, k.weight);
    h = mix(h, std::hash<double>()(k.wrap));
    h = mix(h, static_cast<std::size_t>(k.rich) | static_cast<std::size_t>(k.ellipsize) << 1 |
                   static_cast<std::size_t>(k.align) << 2);
    h = mix(h, static_cast<std::size_t>(k.max_lines));
    return mix(h, std::hash<float>()(k.line_height_factor));
}

// Grayscale antialiasing, slight hinting, unhinted metrics and unrounded glyph positions keep
// advances fractional, so measured widths follow the requested size. The language affects which
// fonts Pango chooses.
TextRenderer::TextRenderer() {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context_ = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_context_set_language(context_, pango_language_from_string("en-us"));
}

// `other` is settled before its context is taken, so its preload thread no longer uses the
// context. The thread itself is not moved, since it has ended.
TextRenderer::TextRenderer(TextRenderer&& other) noexcept
    : context_((other.settle(), std::exchange(other.context_, nullptr))),
      text_scale_(other.text_scale_),
      cache_(std::move(other.cache_)),
      layouts_(std::move(other.layouts_)),
      layout_index_(std::move(other.layout_index_)) {}

// Releases this renderer's layouts and context, then settles `other` before taking its context and
// caches.
TextRenderer& TextRenderer::operator=(TextRenderer&& other) noexcept {
    if (this != &other) {
        release();
        other.settle();
        context_ = std::exchange(other.context_, nullptr);
        text_scale_ = other.text_scale_;
        cache_ = std::move(other.cache_);
        layouts_ = std::move(other.layouts_);
        layout_index_ = std::move(other.layout_index_);
    }
    return *this;
}

TextRenderer::~TextRenderer() { release(); }

// Every method that uses the context or its layouts calls this first, so the preload thread and
// the caller never use Pango objects at once.
void TextRenderer::settle() const {
    if (preloading_.joinable()) preloading_.join();
}

void TextRenderer::release() {
    settle();
    // The layouts hold references to the context: they go first.
    layout_index_.clear();
    layouts_.clear();
    if (context_ != nullptr) g_object_unref(context_);
    context_ = nullptr;
}

// Invalid or unchanged scales are ignored. Otherwise every cache is emptied, since sizes and
// layouts in them were made at the old scale.
void TextRenderer::set_text_scale(float scale) {
    if (!std::isfinite(scale) || !(scale > 0.0f) || scale == text_scale_) return;
    settle();
    text_scale_ = scale;
    cache_.clear();
    layout_index_.clear();
    layouts_.clear();
}

// A hit moves the entry to the front with splice, which keeps the index's iterators valid. A miss
// evicts the least recently used entry at the limit, then inserts an empty layout that the caller
// fills when `fresh` is true. The index entry is erased before pop_back because the index's key
// lives in that node.
RichTextLayout& TextRenderer::cached_slot(LayoutKey key, bool& fresh) {
    if (const auto it = layout_index_.find(key); it != layout_index_.end()) {
        layouts_.splice(layouts_.begin(), layouts_, it->second);
        fresh = false;
        return it->second->layout;
    }
    if (layouts_.size() >= kLayoutCacheLimit) {
        layout_index_.erase(layouts_.back().key);
        layouts_.pop_back();
    }
    layouts_.push_front(CachedLayout{std::move(key), RichTextLayout{}});
    layout_index_.emplace(layouts_.front().key, layouts_.begin());
    fresh = true;
    return layouts_.front().layout;
}

const TextLayout& TextRenderer::layout_cached(std::string_view text, const TextStyle& style) {
    LayoutKey key;
    key.text = std::string(text);
    key.size = style.size;
    key.weight = style.weight;
    // Settings that layout() ignores are left out, so that every key equals itself.
    if (style.wrap_width && std::isfinite(*style.wrap_width)) key.wrap = std::max(*style.wrap_width, 0.0);
    // Ellipsizing and the line limit enter the key only where layout() uses them: ellipsizing only
    // with a wrap width, and max_lines only with ellipsizing.
    key.ellipsize = key.wrap >= 0.0 && style.ellipsize;
    key.max_lines = key.ellipsize ? style.max_lines : 0;
    if (style.line_height_factor && std::isfinite(*style.line_height_factor) && *style.line_height_factor > 0.0f) {
        key.line_height_factor = *style.line_height_factor;
    }
    key.align = style.align;
    // NaN never compares equal, so a NaN size would never find its own entry again.
    if (!std::isfinite(key.size)) key.size = 0.0f;  // lays out as nothing
    bool fresh = false;
    RichTextLayout& slot = cached_slot(std::move(key), fresh);
    // Only a new slot is laid out, from the original style and the sanitized text.
    if (fresh) slot.layout_ = layout_text(sanitized(text), style, {}, {});
    return slot.layout_;
}

// Caches rich text like plain text. `rich` keeps these keys apart from plain keys with the same
// bytes.
const RichTextLayout& TextRenderer::rich_layout_cached(std::span<const RichRun> runs, float size, double wrap_width,
                                                       float line_height_factor) {
    LayoutKey key;
    key.rich = true;
    for (const RichRun& run : runs) {
        const auto length = static_cast<std::uint32_t>(run.text.size());
        // Each run is encoded as a 4-byte length, then its bytes. The length keeps ["ab", "c"] and
        // ["a", "bc"] apart.
        key.text.append(reinterpret_cast<const char*>(&length), sizeof length).append(run.text);
        const std::array<std::uint8_t, 3> none{};
        const std::array<std::uint8_t, 3> color = run.color.value_or(none);
        const std::array<std::uint8_t, 3> background = run.background.value_or(none);
        // Flag bits record which colours are present, so an absent colour, stored as zero bytes,
        // differs from black.
        key.text += static_cast<char>(run.color.has_value() | run.background.has_value() << 1 | run.emphasis << 2);
        key.text.append(reinterpret_cast<const char*>(color.data()), color.size());
        key.text.append(reinterpret_cast<const char*>(background.data()), background.size());
    }
    key.size = std::isfinite(size) ? size : 0.0f;
    // Non-finite values get fixed sentinels so the key still equals itself. Shaping below still
    // receives the caller's values.
    key.wrap = std::isfinite(wrap_width) ? wrap_width : -2.0;
    key.line_height_factor = std::isfinite(line_height_factor) ? line_height_factor : -1.0f;
    bool fresh = false;
    RichTextLayout& slot = cached_slot(std::move(key), fresh);
    if (fresh) slot = RichTextLayout::shape(*this, runs, size, wrap_width, line_height_factor);
    return slot;
}

namespace {

// Pango measures a font (its metrics, for line heights) by laying out a sample text in that font
// alone, described by its own family, in a new context with the font's options and the
// language: asks for that fontset the same way, without waiting for it.
void choose_metrics_font(PangoFontMap* map, PangoLanguage* language, PangoFont* font,
                         cairo_font_options_t* options) {
    // Only Cairo fonts have a scaled font to take options from. Other fonts are skipped.
    cairo_scaled_font_t* scaled =
        PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
    if (scaled == nullptr) return;
    PangoContext* metrics = pango_font_map_create_context(map);
    pango_context_set_language(metrics, language);
    // `options` is scratch space shared by the caller's loop, overwritten here for each font.
    cairo_scaled_font_get_font_options(scaled, options);
    pango_cairo_context_set_font_options(metrics, options);
    PangoFontDescription* own = pango_font_describe_with_absolute_size(font);
    // The fontset is released at once: only Pango's choosing, done here ahead of layout, is
    // wanted.
    if (PangoFontset* chosen = pango_font_map_load_fontset(map, metrics, own, language)) g_object_unref(chosen);
    pango_font_description_free(own);
    g_object_unref(metrics);
}

// One font to preload: its pixel size (text scale already applied), its weight code, and symbols
// that are valid UTF-8 or empty.
struct ChosenFont {
    double px = 0.0;
    std::uint8_t weight = 0;
    std::string symbols;
};

// Chooses, for each of `symbols`, the font `fontset` draws it in, and the fontset that font's
// metrics use.
void choose_symbol_fonts(PangoFontMap* map, PangoLanguage* language, PangoFontset* fontset,
                         std::string_view symbols, cairo_font_options_t* options) {
    // Walks the symbols code point by code point. Each font that draws one also has its metrics
    // fontset chosen.
    for (const char* c = symbols.data(); c < symbols.data() + symbols.size();
         c = g_utf8_next_char(c)) {
        if (PangoFont* font = pango_fontset_get_font(fontset, g_utf8_get_char(c))) {
            choose_metrics_font(map, language, font, options);
            g_object_unref(font);
        }
    }
}

// Chooses the fonts of the pixel sizes and weights in `fonts` with `context`, as laying out text
// in them would: the fontset of each, and the fontset the metrics of its first font use. Pango
// sorts each fontset on threads of its own; a few at a time keep that many threads (and their
// allocator arenas) from competing for the processor. Then the fonts of the symbols: Pango lays
// emoji out in the fontset of the same description from the family "emoji" (asked for wherever
// the symbols reach beyond the Basic Multilingual Plane, where emoji are), and other symbols the
// first font lacks in the fallback fonts of the fontset; each of those fonts has its metrics
// fontset. Asked for all together, they too are sorted side by side.
void choose_fonts(PangoContext* context, const std::vector<ChosenFont>& fonts) {
    // The emoji fontsets are asked for first and held until the main fontsets are done.
    PangoFontMap* map = pango_context_get_font_map(context);
    PangoLanguage* language = pango_context_get_language(context);
    cairo_font_options_t* options = cairo_font_options_create();
    std::vector<std::pair<PangoFontset*, std::string_view>> emoji;
    for (const ChosenFont& chosen : fonts) {
        // A UTF-8 lead byte of 0xF0 or above starts a four-byte sequence, which is a code point
        // above U+FFFF.
        const bool beyond_bmp =
            std::any_of(chosen.symbols.begin(), chosen.symbols.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
        if (!beyond_bmp) continue;
        PangoFontDescription* font = font_description(chosen.px, chosen.weight);
        pango_font_description_set_family_static(font, "emoji");
        if (PangoFontset* fontset = pango_font_map_load_fontset(map, context, font, language)) {
            emoji.emplace_back(fontset, chosen.symbols);
        }
        pango_font_description_free(font);
    }
    std::vector<PangoFontset*> fontsets;
    std::vector<std::pair<PangoFontset*, std::string_view>> with_symbols;
    // Fontsets are loaded in batches of kInFlight: 10 fonts go as 4, 4 and 2.
    for (std::size_t start = 0; start < fonts.size(); start += kInFlight) {
        fontsets.clear();
        for (std::size_t i = start; i < std::min(fonts.size(), start + kInFlight); ++i) {
            PangoFontDescription* font = font_description(fonts[i].px, fonts[i].weight);
            if (PangoFontset* fontset = pango_font_map_load_fontset(map, context, font, language)) {
                fontsets.push_back(fontset);
                if (!fonts[i].symbols.empty()) {
                    // An extra reference keeps the fontset alive for the symbol pass after this
                    // batch drops its own reference.
                    with_symbols.emplace_back(PANGO_FONTSET(g_object_ref(fontset)),
                                              fonts[i].symbols);
                }
            }
            pango_font_description_free(font);
        }
        for (PangoFontset* fontset : fontsets) {
            // The font drawing a space stands for the fontset's first font.
            if (PangoFont* first = pango_fontset_get_font(fontset, ' ')) {
                choose_metrics_font(map, language, first, options);
                g_object_unref(first);
            }
            g_object_unref(fontset);
        }
    }
    // The symbol passes run after all batches. Each drops the reference it held.
    for (const auto& [fontset, symbols] : emoji) {
        choose_symbol_fonts(map, language, fontset, symbols, options);
        g_object_unref(fontset);
    }
    for (const auto& [fontset, symbols] : with_symbols) {
        choose_symbol_fonts(map, language, fontset, symbols, options);
        g_object_unref(fontset);
    }
    cairo_font_options_destroy(options);
}

}  // namespace

// Settles first, so at most one preload thread exists.
void TextRenderer::preload_fonts(std::span<const FontChoice> fonts) {
    settle();
    if (context_ == nullptr) return;
    std::vector<ChosenFont> chosen;
    chosen.reserve(fonts.size());
    for (const FontChoice& choice : fonts) {
        const double px = static_cast<double>(choice.size) * text_scale_;
        // Sizes that are non-finite or not positive after scaling are skipped.
        if (!std::isfinite(px) || !(px > 0.0)) continue;
        const char* end = nullptr;
        // Symbols that are not valid UTF-8 are dropped, so the code-point walk in
        // choose_symbol_fonts stays inside the string.
        const bool valid = g_utf8_validate(choice.symbols.data(),
                                           static_cast<gssize>(choice.symbols.size()), &end) &&
                           end == choice.symbols.data() + choice.symbols.size();
        chosen.push_back(
            ChosenFont{px, choice.weight, valid ? std::string(choice.symbols) : std::string()});
    }
    if (chosen.empty()) return;
    // Without a thread the text chooses its fonts itself, as it is laid out.
    try {
        // The thread uses the raw context pointer. This is sound only because every method settles
        // before using or releasing the context.
        preloading_ = std::thread([context = context_, chosen = std::move(chosen)] { choose_fonts(context, chosen); });
    } catch (const std::system_error&) {
    }
}

// Builds one PangoLayout for the whole text.
TextLayout TextRenderer::layout(std::string_view text, const TextStyle& style) {
    TextLayout out;
    settle();
    if (context_ == nullptr) return out;
    const double px = static_cast<double>(style.size) * text_scale_;
    out.text_ = sanitized(text);
    // A bad size or an empty text gives a TextLayout with no layout and no text, which measures
    // and draws as nothing.
    if (!std::isfinite(px) || !(px > 0.0) || out.text_.empty()) {
        out.text_.clear();
        return out;
    }
    out.layout_ = pango_layout_new(context_);
    PangoFontDescription* font = font_description(px, style.weight);
    pango_layout_set_font_description(out.layout_, font);
    pango_font_description_free(font);

    if (wraps(style)) {
        const double w = std::clamp(*style.wrap_width, 0.0, 1e6);
        // The width is clamped to [0, 1e6] px and set to at least one Pango unit, so a wrap width
        // of 0 still wraps at every opportunity instead of turning wrapping off.
        pango_layout_set_width(out.layout_, std::max(1, static_cast<int>(w * PANGO_SCALE)));
        if (style.ellipsize) {
            pango_layout_set_ellipsize(out.layout_, PANGO_ELLIPSIZE_END);
            // A negative height tells Pango how many lines to show before the ellipsis. A
            // max_lines of 0 or less still shows one line.
            pango_layout_set_height(out.layout_, -std::max(1, style.max_lines));
        } else {
            // Word-char wrapping breaks inside a word that alone is wider than the line.
            pango_layout_set_wrap(out.layout_, PANGO_WRAP_WORD_CHAR);
        }
    }
    if (const std::optional<float> factor = line_factor(style)) pango_layout_set_line_spacing(out.layout_, *factor);
    switch (style.align) {
        case TextAlign::Start:
            break;
        case TextAlign::Center:
            pango_layout_set_alignment(out.layout_, PANGO_ALIGN_CENTER);
            break;
        // End aligns right, whatever the text's direction.
        case TextAlign::End:
            pango_layout_set_alignment(out.layout_, PANGO_ALIGN_RIGHT);
            break;
    }
    pango_layout_set_text(out.layout_, out.text_.data(), static_cast<int>(out.text_.size()));
    out.measure_extents();
    return out;
}

TextLayout TextRenderer::layout_text(std::string text, const TextStyle& style, std::span<const RichRun> runs,
                                     std::vector<std::size_t> starts) {
    // Only text over kLongText bytes that wraps without ellipsizing is broken into lines here. All
    // other text is one PangoLayout.
    if (text.size() > kLongText && wraps(style) && !style.ellipsize) {
        return layout_lines(std::move(text), style, runs, std::move(starts));
    }
    TextLayout out = layout(text, style);
    if (out.layout_ != nullptr && !runs.empty()) {
        // Attributes can change widths (emphasis is semibold), so the extents are measured again
        // after they are set.
        PangoAttrList* attrs = run_attributes(runs, starts, 0, out.text_.size());
        pango_layout_set_attributes(out.layout_, attrs);
        pango_attr_list_unref(attrs);
        out.measure_extents();
    }
    return out;
}

TextLayout TextRenderer::layout_lines(std::string text, const TextStyle& style, std::span<const RichRun> runs,
                                      std::vector<std::size_t> starts) {
    TextLayout out;
    settle();
    const double px = static_cast<double>(style.size) * text_scale_;
    // Returns before the font description is made, so nothing is left to free on this path.
    if (context_ == nullptr || !std::isfinite(px) || !(px > 0.0) || text.empty()) return out;
    // Caps runs of zero-width characters before breaking, and moves the run starts with the text.
    limit_marks(text, starts);
    out.text_ = std::move(text);
    // Lines refer to `out.text_` by byte range, so the text lives in the result.
    const std::string& t = out.text_;
    // Owned by the result from the end of this function (`line_font_`).
    PangoFontDescription* font = font_description(px, style.weight);
    // A layout of the bytes [from, to) of the text on one line.
    const auto unwrapped = [&](std::size_t from, std::size_t to) {
        PangoLayout* layout = pango_layout_new(context_);
        pango_layout_set_font_description(layout, font);
        if (PangoAttrList* attrs = run_attributes(runs, starts, from, to)) {
            pango_layout_set_attributes(layout, attrs);
            pango_attr_list_unref(attrs);
        }
        pango_layout_set_text(layout, t.data() + from, static_cast<int>(to - from));
        return layout;
    };
    // layout_text sends text here only when wraps() holds, so `wrap_width` has a finite value.
    const int width = std::max(1, static_cast<int>(std::clamp(*style.wrap_width, 0.0, 1e6) * PANGO_SCALE));

    // Where the lines of the paragraph [begin, end) start and end, greedily as Pango breaks them:
    // at the last word break that fits, else inside the word at the last character that fits (at
    // least one character a line); whitespace at a line's end may hang past the width. The
    // paragraph is shaped a window of a few lines at a time.
    struct Range {
        std::size_t from;
        std::size_t to;
        // From the shaped window, when the line was in one: its width without the whitespace
        // a wrapped line ends with, and its ascent and descent, in Pango units.
        bool measured = false;
        long long width = 0;
        int ascent = 0;
        int descent = 0;
    };
    std::vector<Range> ranges;
    // For the current window: byte_at holds each character's byte offset plus the window's end,
    // and widths holds each character's logical width in Pango units.
    std::vector<std::size_t> byte_at;
    std::vector<int> widths;
    struct RunExtent {
        std::size_t begin;  // bytes in the window
        std::size_t end;
        int ascent;
        int descent;
    };
    std::vector<RunExtent> run_extents;
    // What shaping a window found, kept for the next windows: a text that repeats itself (one
    // letter 64 KiB long, a short pattern over and over) presents the same bytes under the same
    // attributes window after window, and those shape alike.
    struct Shaped {
        std::size_t from = 0;  // where in the text its bytes were
        std::size_t length = 0;
        std::vector<std::size_t> runs;  // the runs over it, as (begin, end, index) from its start
        std::vector<PangoLogAttr> attrs;
        std::vector<std::size_t> byte_at;
        std::vector<int> widths;
        std::vector<RunExtent> run_extents;
    };
    // Up to 8 shaped windows are kept. Past that they are overwritten round robin from
    // `shaped_next`.
    constexpr std::size_t kShapedKept = 8;
    std::vector<Shaped> shaped_kept;
    std::size_t shaped_next = 0;
    // Lists the runs over [from, to) as triples (begin, end, run index), with offsets relative to
    // `from`.
    const auto runs_over = [&](std::size_t from, std::size_t to) {
        std::vector<std::size_t> over;
        for (std::size_t i = 0; i < runs.size() && i + 1 < starts.size(); ++i) {
            const std::size_t b = std::max(starts[i], from);
            const std::size_t e = std::min(starts[i + 1], to);
            if (b >= e) continue;
            over.insert(over.end(), {b - from, e - from, i});
        }
        return over;
    };
    // Rich runs alike in what they draw, so that two windows under different runs of one look
    // shape alike too.
    const auto same_runs = [&](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); k += 3) {
            if (a[k] != b[k] || a[k + 1] != b[k + 1]) return false;
            const RichRun& x = runs[a[k + 2]];
            const RichRun& y = runs[b[k + 2]];
            if (x.color != y.color || x.background != y.background || x.emphasis != y.emphasis) return false;
        }
        return true;
    };
    std::vector<PangoLogAttr> attr_store;
    const auto break_paragraph = [&](std::size_t begin, std::size_t end) {
        // An empty paragraph gets one unmeasured line, measured later from a layout of nothing.
        if (begin == end) {
            ranges.push_back({begin, end});
            return;
        }
        std::size_t from = begin;
        while (from < end) {
            std::size_t to = std::min(end, from + kBreakWindow);
            while (to > from + 1 && to < end && (static_cast<unsigned char>(t[to]) & 0xC0) == 0x80) --to;
            const bool last_window = to == end;
            std::vector<std::size_t> over = runs_over(from, to);
            const PangoLogAttr* attrs = nullptr;
            std::size_t n = 0;
            // A window is reused only when it has the same bytes, the same length and runs that
            // look alike.
            const auto seen = std::find_if(shaped_kept.begin(), shaped_kept.end(), [&](const Shaped& k) {
                return k.length == to - from && same_runs(k.runs, over) &&
                       std::char_traits<char>::compare(t.data() + k.from, t.data() + from, to - from) == 0;
            });
            if (seen != shaped_kept.end()) {
                byte_at = seen->byte_at;
                widths = seen->widths;
                run_extents = seen->run_extents;
                attr_store = seen->attrs;
                attrs = attr_store.data();
                n = widths.size();
            } else {
                PangoLayout* shaped = unwrapped(from, to);
                int attr_count = 0;
                const PangoLogAttr* shaped_attrs = pango_layout_get_log_attrs_readonly(shaped, &attr_count);
                byte_at.clear();
                for (const char* c = t.data() + from; c < t.data() + to; c = g_utf8_next_char(c)) {
                    byte_at.push_back(static_cast<std::size_t>(c - (t.data() + from)));
                }
                byte_at.push_back(to - from);
                // Pango returns one log attribute per character plus one for the end, so
                // characters number attr_count - 1, capped at the characters counted here.
                n = std::min(static_cast<std::size_t>(std::max(attr_count - 1, 0)), byte_at.size() - 1);
                widths.assign(n, 0);
                run_extents.clear();
                const char* shaped_text = pango_layout_get_text(shaped);
                for (GSList* l = pango_layout_get_lines_readonly(shaped); l != nullptr && n > 0; l = l->next) {
                    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r != nullptr; r = r->next) {
                        auto* run = static_cast<PangoGlyphItem*>(r->data);
                        PangoRectangle logical;
                        pango_glyph_string_extents(run->glyphs, run->item->analysis.font, nullptr, &logical);
                        run_extents.push_back({static_cast<std::size_t>(run->item->offset),
                                               static_cast<std::size_t>(run->item->offset + run->item->length),
                                               -logical.y, logical.y + logical.height});
                        // The index of the run's first character, found from its byte offset.
                        const auto first = static_cast<std::size_t>(
                            std::lower_bound(byte_at.begin(), byte_at.end(),
                                             static_cast<std::size_t>(run->item->offset)) -
                            byte_at.begin());
                        // A run whose characters would run past `widths` is skipped, leaving those
                        // widths at 0.
                        if (run->item->num_chars <= 0 || first + static_cast<std::size_t>(run->item->num_chars) > n) {
                            continue;
                        }
                        pango_glyph_item_get_logical_widths(run, shaped_text, widths.data() + first);
                    }
                }
                attr_store.assign(shaped_attrs, shaped_attrs + std::max(attr_count, 0));
                attrs = attr_store.data();
                g_object_unref(shaped);
                Shaped kept{from, to - from, std::move(over), attr_store, byte_at, widths, run_extents};
                if (shaped_kept.size() < kShapedKept) {
                    shaped_kept.push_back(std::move(kept));
                } else {
                    shaped_kept[shaped_next] = std::move(kept);
                    shaped_next = (shaped_next + 1) % kShapedKept;
                }
            }
            // A window with no character attributes becomes one unmeasured line covering the whole
            // window.
            if (n == 0) {
                ranges.push_back({from, to});
                from = to;
                continue;
            }
            // The line of the characters [first, last) of the window, `hanging` wide at its end.
            const auto line_of = [&](std::size_t first, std::size_t last, long long hanging) {
                Range range{from + byte_at[first], from + byte_at[last], true, -hanging, 0, 0};
                for (std::size_t j = first; j < last; ++j) range.width += widths[j];
                bool any = false;
                for (const RunExtent& run : run_extents) {
                    if (run.end <= byte_at[first] || run.begin >= byte_at[last]) continue;
                    range.ascent = any ? std::max(range.ascent, run.ascent) : run.ascent;
                    range.descent = any ? std::max(range.descent, run.descent) : run.descent;
                    any = true;
                }
                range.measured = any;
                return range;
            };
            std::size_t s = 0;  // the line's first character in the window
            while (true) {
                std::size_t last_word = 0;
                std::size_t last_grapheme = 0;
                std::size_t e = 0;  // where the line ends; 0 while not found
                long long w = 0;
                long long inked = 0;  // without the whitespace at the end
                // `inked` is the width up to the last non-white character. With a width of 100 and
                // characters "ab cd" each 30 wide, 'c' brings inked to 120, so the line ends at
                // the break before 'c' as "ab " with a width of 60.
                for (std::size_t i = s; i < n; ++i) {
                    if (i > s) {
                        if (attrs[i].is_mandatory_break) {
                            e = i;
                            break;
                        }
                        if (attrs[i].is_line_break) last_word = i;
                        if (attrs[i].is_cursor_position) last_grapheme = i;
                    }
                    w += widths[i];
                    if (!attrs[i].is_white) inked = w;
                    if (inked > width) {
                        if (last_word > s) {
                            e = last_word;
                        } else if (last_grapheme > s) {
                            e = last_grapheme;
                        } else {
                            // With no break in the line, it takes the overflowing character and
                            // the rest of its grapheme. If that grapheme reaches the window's end
                            // while more text follows, and the line did not start the window, `e`
                            // stays 0 so the line is reshaped in the next window.
                            std::size_t j = i + 1;
                            while (j < n && !attrs[j].is_cursor_position) ++j;
                            if (j < n || last_window || s == 0) e = j;
                        }
                        break;
                    }
                }
                // The window ran out before the line did. In the last window, the rest is the
                // final line. Otherwise, a line that did not start the window begins the next
                // window, so it is shaped whole.
                if (e == 0) {
                    if (last_window) {
                        ranges.push_back(line_of(s, n, 0));
                        from = end;
                        break;
                    }
                    if (s > 0) {
                        from += byte_at[s];
                        break;
                    }
                    // A line longer than the window ends at the last break in it.
                    e = last_word > s ? last_word : last_grapheme > s ? last_grapheme : n;
                }
                long long hanging = 0;
                // Whitespace at the line's end hangs: it stays in the line's bytes but not in its
                // width.
                for (std::size_t j = e; j > s && attrs[j - 1].is_white; --j) hanging += widths[j - 1];
                ranges.push_back(line_of(s, e, hanging));
                s = e;
                if (s >= n) {
                    // The next window starts right after the last character of this one.
                    from += byte_at[n];
                    break;
                }
            }
        }
    };
    for (std::size_t at = 0;;) {
        gint delimiter = 0;
        gint next = 0;
        // `delimiter` is the paragraph's length without its separator, and `next` is where the
        // following paragraph starts, both relative to `at`.
        pango_find_paragraph_boundary(t.data() + at, static_cast<gint>(t.size() - at), &delimiter, &next);
        break_paragraph(at, at + static_cast<std::size_t>(delimiter));
        if (next <= 0 || at + static_cast<std::size_t>(next) >= t.size()) {
            // A text ending with a paragraph break ends with an empty line, as in Pango.
            if (next > delimiter && at + static_cast<std::size_t>(next) == t.size()) ranges.push_back({t.size(), t.size()});
            break;
        }
        at += static_cast<std::size_t>(next);
    }

    // Each line laid out alone and stacked: line boxes follow each other, or with a line height
    // factor, each baseline lies that factor of the next line's height below the one before.
    const std::optional<float> factor = line_factor(style);
    out.lines_.reserve(ranges.size());
    double baseline = 0.0;
    double bottom = 0.0;
    double widest = 0.0;
    for (const Range& range : ranges) {
        TextLayout::Line line;
        line.start = range.from;
        line.end = range.to;
        double w = 0.0;
        // Lines measured from a shaped window need no layout yet. The others are laid out now and
        // keep that layout for drawing.
        if (range.measured) {
            line.height = static_cast<double>(range.ascent + range.descent) / PANGO_SCALE;
            line.ascent = static_cast<double>(range.ascent) / PANGO_SCALE;
            w = static_cast<double>(range.width) / PANGO_SCALE;
        } else {
            // An empty line has the height of its font.
            line.layout = unwrapped(range.from, range.to);
            PangoRectangle logical;
            pango_layout_get_extents(line.layout, nullptr, &logical);
            line.offset_x = static_cast<double>(logical.x) / PANGO_SCALE;
            line.height = static_cast<double>(logical.height) / PANGO_SCALE;
            line.ascent = static_cast<double>(pango_layout_get_baseline(line.layout) - logical.y) / PANGO_SCALE;
            w = static_cast<double>(logical.width) / PANGO_SCALE;
        }
        widest = std::max(widest, w);
        line.x = w;  // aligned below, once the widest is known
        // The first line sits at 0. With a factor, the baseline lies factor × this line's height
        // below the previous baseline: previous baseline 16, factor 1.5, height 20 and ascent 16
        // give y = 16 + 30 - 16 = 30. Without a factor, each line starts at the previous line's
        // bottom.
        line.y = out.lines_.empty() ? 0.0 : factor ? baseline + *factor * line.height - line.ascent : bottom;
        baseline = line.y + line.ascent;
        bottom = line.y + line.height;
        out.lines_.push_back(line);
    }
    for (TextLayout::Line& line : out.lines_) {
        const double w = line.x;
        line.x = style.align == TextAlign::Center ? (widest - w) / 2.0 : style.align == TextAlign::End ? widest - w : 0.0;
    }
    // Line layouts are made later from this context, so the result holds its own reference,
    // dropped in release().
    out.line_context_ = PANGO_CONTEXT(g_object_ref(context_));
    out.line_font_ = font;
    out.runs_.assign(runs.begin(), runs.end());
    out.starts_ = std::move(starts);
    // The size is the widest line and the bottom of the last line.
    out.size_ = {static_cast<float>(widest), static_cast<float>(bottom)};
    return out;
}

TextSize TextRenderer::measure_weighted(std::string_view text, float size, std::uint8_t weight) {
    // A wrap width of -1 is below 0, so measure_wrapped sets no wrap width.
    return measure_wrapped(text, size, weight, -1.0);
}

TextSize TextRenderer::measure_wrapped(std::string_view text, float size, std::uint8_t weight, double wrap_width) {
    // Empty text measures as zero size and is not cached.
    if (text.empty()) return {};
    Key key{std::string(text), size, weight, wrap_width};
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    TextStyle style;
    style.size = size;
    style.weight = weight;
    if (wrap_width >= 0.0) style.wrap_width = wrap_width;
    const TextSize measured = layout_text(sanitized(text), style, {}, {}).size();
    // When full, the whole cache is dropped, not just one entry.
    if (cache_.size() >= kCacheLimit) cache_.clear();
    cache_.emplace(std::move(key), measured);
    return measured;
}

// Each run is sanitized on its own, and its start is recorded in the sanitized text, so attributes
// line up with the bytes Pango sees. `starts` ends with the text's length: runs "ab" and "cde"
// give 0, 2, 5.
RichTextLayout RichTextLayout::shape(TextRenderer& renderer, std::span<const RichRun> runs, float size,
                                     double wrap_width, float line_height_factor) {
    std::string text;
    std::vector<std::size_t> starts;
    starts.reserve(runs.size() + 1);
    for (const RichRun& run : runs) {
        starts.push_back(text.size());
        text += sanitized(run.text);
    }
    starts.push_back(text.size());
    TextStyle style;
    style.size = size;
    style.wrap_width = wrap_width;
    style.line_height_factor = line_height_factor;
    RichTextLayout out;
    out.layout_ = renderer.layout_text(std::move(text), style, runs, std::move(starts));
    return out;
}

void TextRenderer::draw_text_weighted(Scene& scene, const Transform& transform, std::string_view text, float size,
                                      std::uint8_t weight, Color color) {
    // Drawing goes through the layout cache, so a text drawn every frame is laid out once.
    if (text.empty()) return;
    TextStyle style;
    style.size = size;
    style.weight = weight;
    draw_layout(scene, transform, layout_cached(text, style), color);
}

void TextRenderer::draw_layout(Scene& scene, const Transform& transform, const TextLayout& layout, Color color) {
    settle();
    cairo_t* cr = scene.cairo();
    // No Cairo context, or a layout with nothing in it, draws nothing.
    if (cr == nullptr || (layout.layout_ == nullptr && layout.lines_.empty())) return;
    cairo_save(cr);
    // If the transform cannot be set, nothing is drawn and the saved state is still restored.
    if (set_transform(cr, transform)) {
        cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
        if (layout.layout_ != nullptr) {
            // Moves by minus the logical origin, so the logical rectangle's corner lands at the
            // transformed origin, where caret_rect places it.
            cairo_move_to(cr, -layout.offset_x_, -layout.offset_y_);
            pango_cairo_show_layout(cr, layout.layout_);
        } else {
            // Only the lines within reach of the clip.
            double x0 = 0.0;
            double top = 0.0;
            double x1 = 0.0;
            double bottom = 0.0;
            // The clip extents are in user space after the transform, the same space as the line
            // boxes.
            cairo_clip_extents(cr, &x0, &top, &x1, &bottom);
            // Draws from the line at kInkReach above the clip down to the first line starting
            // kInkReach below it. Marks reaching out of their line box stay visible.
            for (std::size_t i = layout.line_at_y(top - kInkReach);
                 i < layout.lines_.size() && layout.lines_[i].y < bottom + kInkReach; ++i) {
                const TextLayout::Line& line = layout.lines_[i];
                PangoLayout* shown = layout.line_layout(line);
                cairo_move_to(cr, line.x - line.offset_x,
                              line.y + line.ascent - static_cast<double>(pango_layout_get_baseline(shown)) / PANGO_SCALE);
                pango_cairo_show_layout(cr, shown);
            }
        }
        // Clears the current point left by cairo_move_to, so it does not carry into later drawing.
        cairo_new_path(cr);
    }
    cairo_restore(cr);
}

}  // namespace welm_ui
