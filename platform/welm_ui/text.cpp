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

constexpr const char* kFamily = "Inter, Noto Sans";
constexpr double kMaxPixelSize = 2048.0;  // larger font sizes are drawn at this size
constexpr std::size_t kCacheLimit = 4096;
// Laid-out texts kept: more than one frame of the window draws.
constexpr std::size_t kLayoutCacheLimit = 768;
// Fontsets preload_fonts has Pango choose at once.
constexpr std::size_t kInFlight = 4;

std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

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
    pango_font_description_set_absolute_size(font, std::min(px, kMaxPixelSize) * PANGO_SCALE);
    return font;
}

// Pango needs valid UTF-8 without NUL bytes: invalid sequences and NULs become U+FFFD.
std::string sanitized(std::string_view text) {
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end) &&
        end == text.data() + text.size()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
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

}  // namespace

// ---- TextLayout ----

TextLayout::TextLayout(TextLayout&& other) noexcept
    : layout_(std::exchange(other.layout_, nullptr)),
      text_(std::move(other.text_)),
      size_(other.size_),
      offset_x_(other.offset_x_),
      offset_y_(other.offset_y_) {}

TextLayout& TextLayout::operator=(TextLayout&& other) noexcept {
    if (this != &other) {
        if (layout_ != nullptr) g_object_unref(layout_);
        layout_ = std::exchange(other.layout_, nullptr);
        text_ = std::move(other.text_);
        size_ = other.size_;
        offset_x_ = other.offset_x_;
        offset_y_ = other.offset_y_;
    }
    return *this;
}

TextLayout::~TextLayout() {
    if (layout_ != nullptr) g_object_unref(layout_);
}

int TextLayout::line_count() const { return layout_ != nullptr ? pango_layout_get_line_count(layout_) : 0; }

bool TextLayout::is_ellipsized() const { return layout_ != nullptr && pango_layout_is_ellipsized(layout_); }

std::size_t TextLayout::byte_index_at(Point p) const {
    if (layout_ == nullptr || !std::isfinite(p.x) || !std::isfinite(p.y)) return 0;
    int index = 0;
    int trailing = 0;
    const double x = std::clamp(p.x + offset_x_, -1e6, 1e6);
    const double y = std::clamp(p.y + offset_y_, -1e6, 1e6);
    pango_layout_xy_to_index(layout_, static_cast<int>(x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE), &index,
                             &trailing);
    std::size_t at = static_cast<std::size_t>(std::max(index, 0));
    // `trailing` counts characters past the grapheme start.
    while (trailing-- > 0 && at < text_.size()) {
        at = static_cast<std::size_t>(g_utf8_next_char(text_.data() + at) - text_.data());
    }
    return std::min(at, text_.size());
}

Rect TextLayout::caret_rect(std::size_t index) const {
    if (layout_ == nullptr) return {};
    index = std::min(index, text_.size());
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout_, static_cast<int>(index), &strong, nullptr);
    const double x = static_cast<double>(strong.x) / PANGO_SCALE - offset_x_;
    const double y = static_cast<double>(strong.y) / PANGO_SCALE - offset_y_;
    return Rect::from_xywh(x, y, static_cast<double>(strong.width) / PANGO_SCALE,
                           static_cast<double>(strong.height) / PANGO_SCALE);
}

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
    std::size_t h = std::hash<std::string>()(k.text);
    h ^= std::hash<float>()(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int>()(k.weight) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<double>()(k.wrap) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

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

TextRenderer::TextRenderer(TextRenderer&& other) noexcept
    : context_((other.settle(), std::exchange(other.context_, nullptr))),
      text_scale_(other.text_scale_),
      cache_(std::move(other.cache_)),
      layouts_(std::move(other.layouts_)),
      layout_index_(std::move(other.layout_index_)) {}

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

void TextRenderer::set_text_scale(float scale) {
    if (!std::isfinite(scale) || !(scale > 0.0f) || scale == text_scale_) return;
    settle();
    text_scale_ = scale;
    cache_.clear();
    layout_index_.clear();
    layouts_.clear();
}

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
    key.ellipsize = key.wrap >= 0.0 && style.ellipsize;
    key.max_lines = key.ellipsize ? style.max_lines : 0;
    if (style.line_height_factor && std::isfinite(*style.line_height_factor) && *style.line_height_factor > 0.0f) {
        key.line_height_factor = *style.line_height_factor;
    }
    key.align = style.align;
    if (!std::isfinite(key.size)) key.size = 0.0f;  // lays out as nothing
    bool fresh = false;
    RichTextLayout& slot = cached_slot(std::move(key), fresh);
    if (fresh) slot.layout_ = layout(text, style);
    return slot.layout_;
}

const RichTextLayout& TextRenderer::rich_layout_cached(std::span<const RichRun> runs, float size, double wrap_width,
                                                       float line_height_factor) {
    LayoutKey key;
    key.rich = true;
    for (const RichRun& run : runs) {
        const auto length = static_cast<std::uint32_t>(run.text.size());
        key.text.append(reinterpret_cast<const char*>(&length), sizeof length).append(run.text);
        const std::array<std::uint8_t, 3> none{};
        const std::array<std::uint8_t, 3> color = run.color.value_or(none);
        const std::array<std::uint8_t, 3> background = run.background.value_or(none);
        key.text += static_cast<char>(run.color.has_value() | run.background.has_value() << 1 | run.emphasis << 2);
        key.text.append(reinterpret_cast<const char*>(color.data()), color.size());
        key.text.append(reinterpret_cast<const char*>(background.data()), background.size());
    }
    key.size = std::isfinite(size) ? size : 0.0f;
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
    cairo_scaled_font_t* scaled =
        PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
    if (scaled == nullptr) return;
    PangoContext* metrics = pango_font_map_create_context(map);
    pango_context_set_language(metrics, language);
    cairo_scaled_font_get_font_options(scaled, options);
    pango_cairo_context_set_font_options(metrics, options);
    PangoFontDescription* own = pango_font_describe_with_absolute_size(font);
    if (PangoFontset* chosen = pango_font_map_load_fontset(map, metrics, own, language)) g_object_unref(chosen);
    pango_font_description_free(own);
    g_object_unref(metrics);
}

struct ChosenFont {
    double px = 0.0;
    std::uint8_t weight = 0;
    std::string symbols;
};

// Chooses, for each of `symbols`, the font `fontset` draws it in, and the fontset that font's
// metrics use.
void choose_symbol_fonts(PangoFontMap* map, PangoLanguage* language, PangoFontset* fontset,
                         std::string_view symbols, cairo_font_options_t* options) {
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
    PangoFontMap* map = pango_context_get_font_map(context);
    PangoLanguage* language = pango_context_get_language(context);
    cairo_font_options_t* options = cairo_font_options_create();
    std::vector<std::pair<PangoFontset*, std::string_view>> emoji;
    for (const ChosenFont& chosen : fonts) {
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
    for (std::size_t start = 0; start < fonts.size(); start += kInFlight) {
        fontsets.clear();
        for (std::size_t i = start; i < std::min(fonts.size(), start + kInFlight); ++i) {
            PangoFontDescription* font = font_description(fonts[i].px, fonts[i].weight);
            if (PangoFontset* fontset = pango_font_map_load_fontset(map, context, font, language)) {
                fontsets.push_back(fontset);
                if (!fonts[i].symbols.empty()) {
                    with_symbols.emplace_back(PANGO_FONTSET(g_object_ref(fontset)),
                                              fonts[i].symbols);
                }
            }
            pango_font_description_free(font);
        }
        for (PangoFontset* fontset : fontsets) {
            if (PangoFont* first = pango_fontset_get_font(fontset, ' ')) {
                choose_metrics_font(map, language, first, options);
                g_object_unref(first);
            }
            g_object_unref(fontset);
        }
    }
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

void TextRenderer::preload_fonts(std::span<const FontChoice> fonts) {
    settle();
    if (context_ == nullptr) return;
    std::vector<ChosenFont> chosen;
    chosen.reserve(fonts.size());
    for (const FontChoice& choice : fonts) {
        const double px = static_cast<double>(choice.size) * text_scale_;
        if (!std::isfinite(px) || !(px > 0.0)) continue;
        const char* end = nullptr;
        const bool valid = g_utf8_validate(choice.symbols.data(),
                                           static_cast<gssize>(choice.symbols.size()), &end) &&
                           end == choice.symbols.data() + choice.symbols.size();
        chosen.push_back(
            ChosenFont{px, choice.weight, valid ? std::string(choice.symbols) : std::string()});
    }
    if (chosen.empty()) return;
    // Without a thread the text chooses its fonts itself, as it is laid out.
    try {
        preloading_ = std::thread([context = context_, chosen = std::move(chosen)] { choose_fonts(context, chosen); });
    } catch (const std::system_error&) {
    }
}

TextLayout TextRenderer::layout(std::string_view text, const TextStyle& style) {
    TextLayout out;
    settle();
    if (context_ == nullptr) return out;
    const double px = static_cast<double>(style.size) * text_scale_;
    out.text_ = sanitized(text);
    if (!std::isfinite(px) || !(px > 0.0) || out.text_.empty()) {
        out.text_.clear();
        return out;
    }
    out.layout_ = pango_layout_new(context_);
    PangoFontDescription* font = font_description(px, style.weight);
    pango_layout_set_font_description(out.layout_, font);
    pango_font_description_free(font);

    if (style.wrap_width && std::isfinite(*style.wrap_width)) {
        const double w = std::clamp(*style.wrap_width, 0.0, 1e6);
        pango_layout_set_width(out.layout_, std::max(1, static_cast<int>(w * PANGO_SCALE)));
        if (style.ellipsize) {
            pango_layout_set_ellipsize(out.layout_, PANGO_ELLIPSIZE_END);
            pango_layout_set_height(out.layout_, -std::max(1, style.max_lines));
        } else {
            pango_layout_set_wrap(out.layout_, PANGO_WRAP_WORD_CHAR);
        }
    }
    if (style.line_height_factor && std::isfinite(*style.line_height_factor) && *style.line_height_factor > 0.0f) {
        pango_layout_set_line_spacing(out.layout_, *style.line_height_factor);
    }
    switch (style.align) {
        case TextAlign::Start:
            break;
        case TextAlign::Center:
            pango_layout_set_alignment(out.layout_, PANGO_ALIGN_CENTER);
            break;
        case TextAlign::End:
            pango_layout_set_alignment(out.layout_, PANGO_ALIGN_RIGHT);
            break;
    }
    pango_layout_set_text(out.layout_, out.text_.data(), static_cast<int>(out.text_.size()));
    out.measure_extents();
    return out;
}

TextSize TextRenderer::measure_weighted(std::string_view text, float size, std::uint8_t weight) {
    return measure_wrapped(text, size, weight, -1.0);
}

TextSize TextRenderer::measure_wrapped(std::string_view text, float size, std::uint8_t weight, double wrap_width) {
    if (text.empty()) return {};
    Key key{std::string(text), size, weight, wrap_width};
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    TextStyle style;
    style.size = size;
    style.weight = weight;
    if (wrap_width >= 0.0) style.wrap_width = wrap_width;
    const TextSize measured = layout(text, style).size();
    if (cache_.size() >= kCacheLimit) cache_.clear();
    cache_.emplace(std::move(key), measured);
    return measured;
}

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
    out.layout_ = renderer.layout(text, style);
    renderer.apply_attributes(out.layout_, runs, starts);
    return out;
}

void TextRenderer::apply_attributes(TextLayout& layout, std::span<const RichRun> runs,
                                    std::span<const std::size_t> starts) {
    if (layout.layout_ == nullptr) return;
    PangoAttrList* attrs = pango_attr_list_new();
    const auto add = [&](PangoAttribute* attr, std::size_t begin, std::size_t end) {
        attr->start_index = static_cast<guint>(begin);
        attr->end_index = static_cast<guint>(end);
        pango_attr_list_insert(attrs, attr);
    };
    const auto c16 = [](std::uint8_t v) { return static_cast<guint16>(v * 257); };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::size_t begin = starts[i];
        const std::size_t end = starts[i + 1];
        if (begin == end) continue;
        const RichRun& run = runs[i];
        if (run.color) add(pango_attr_foreground_new(c16((*run.color)[0]), c16((*run.color)[1]), c16((*run.color)[2])), begin, end);
        if (run.background) {
            add(pango_attr_background_new(c16((*run.background)[0]), c16((*run.background)[1]),
                                          c16((*run.background)[2])),
                begin, end);
        }
        if (run.emphasis) add(pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD), begin, end);
    }
    pango_layout_set_attributes(layout.layout_, attrs);
    pango_attr_list_unref(attrs);
    layout.measure_extents();
}

void TextRenderer::draw_text_weighted(Scene& scene, const Transform& transform, std::string_view text, float size,
                                      std::uint8_t weight, Color color) {
    if (text.empty()) return;
    TextStyle style;
    style.size = size;
    style.weight = weight;
    draw_layout(scene, transform, layout_cached(text, style), color);
}

void TextRenderer::draw_layout(Scene& scene, const Transform& transform, const TextLayout& layout, Color color) {
    settle();
    cairo_t* cr = scene.cairo();
    if (cr == nullptr || layout.layout_ == nullptr) return;
    cairo_save(cr);
    if (set_transform(cr, transform)) {
        cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
        cairo_move_to(cr, -layout.offset_x_, -layout.offset_y_);
        pango_cairo_show_layout(cr, layout.layout_);
        cairo_new_path(cr);
    }
    cairo_restore(cr);
}

}  // namespace welm_ui
