// Text measuring, layout and drawing on Pango.
//
// Sizes are logical pixels ("points as the renderer takes them"), multiplied by the text scale.
// The family is "Inter, Noto Sans"; emoji and other scripts come through font fallback, colour
// emoji in colour. Font options are fixed (grey anti-aliasing, slight hinting, unhinted
// metrics), so measurements are the same at every device scale and on every desktop.
// A renderer belongs to the thread that made it.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "welm_ui/color.h"
#include "welm_ui/geometry.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace welm_ui {

class Scene;

// Weight codes.
namespace weight {
inline constexpr std::uint8_t regular = 0;   // 400
inline constexpr std::uint8_t medium = 1;    // 500
inline constexpr std::uint8_t semibold = 2;  // 600
inline constexpr std::uint8_t bold = 3;      // 700
}  // namespace weight

// A measured width and height.
struct TextSize {
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const TextSize&) const = default;
};

enum class TextAlign : std::uint8_t { Start, Center, End };

struct TextStyle {
    float size = 15.0f;
    std::uint8_t weight = weight::regular;
    // Lines break at words (then inside over-long words) to fit this width. Without it, text
    // breaks only at "\n".
    std::optional<double> wrap_width;
    // With a wrap width: cut the text with "…" instead of wrapping it past `max_lines` lines
    // (1 when max_lines is 0).
    bool ellipsize = false;
    int max_lines = 0;
    // Distance between baselines as a factor of the font's line height (1 when unset); a
    // single line keeps its natural height.
    std::optional<float> line_height_factor;
    TextAlign align = TextAlign::Start;
};

// A run of rich text: its text, an optional text colour and background colour (8-bit RGB; a
// run without a text colour takes the colour it is drawn with), and an emphasis flag (drawn
// semibold).
struct RichRun {
    std::string text;
    std::optional<std::array<std::uint8_t, 3>> color;
    std::optional<std::array<std::uint8_t, 3>> background;
    bool emphasis = false;
};

// A laid-out text, ready to draw or query. Move-only.
class TextLayout {
public:
    TextLayout() = default;
    TextLayout(TextLayout&& other) noexcept;
    TextLayout& operator=(TextLayout&& other) noexcept;
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;
    ~TextLayout();

    // The logical size.
    TextSize size() const { return size_; }
    int line_count() const;
    bool is_ellipsized() const;
    // The byte offset in the text nearest to `p` (relative to the layout's top-left corner).
    std::size_t byte_index_at(Point p) const;
    // The caret rectangle before the byte offset `index`, relative to the top-left corner.
    Rect caret_rect(std::size_t index) const;
    const std::string& text() const { return text_; }
    // The one Pango layout of the text; none for a long wrapped text, which is laid out a line
    // at a time (see TextRenderer::layout_cached).
    PangoLayout* pango_layout() const { return layout_; }

private:
    friend class TextRenderer;
    // Takes the size and the offsets from the logical extents of the Pango layout.
    void measure_extents();

    // One line of a long text: the bytes [start, end) of `text_`, where its logical box lies in
    // the whole and its baseline in the box, and its own layout, made when the line is first
    // drawn or hit-tested.
    struct Line {
        mutable PangoLayout* layout = nullptr;
        std::size_t start = 0;
        std::size_t end = 0;
        double x = 0.0;
        double y = 0.0;
        double height = 0.0;
        double ascent = 0.0;
        mutable double offset_x = 0.0;  // the line layout's logical origin
    };
    void release();
    // The line whose box reaches down past `y` (the last when none does).
    std::size_t line_at_y(double y) const;
    // The line's layout, made on first use.
    PangoLayout* line_layout(const Line& line) const;

    PangoLayout* layout_ = nullptr;
    std::vector<Line> lines_;  // a long text's lines, top to bottom; empty otherwise
    // What a long text's lines are laid out with.
    PangoContext* line_context_ = nullptr;
    PangoFontDescription* line_font_ = nullptr;
    std::vector<RichRun> runs_;
    std::vector<std::size_t> starts_;
    std::string text_;
    TextSize size_;
    double offset_x_ = 0.0;  // the logical rect's origin, moved to (0, 0) when drawn
    double offset_y_ = 0.0;
};

class TextRenderer;

// A size and weight of text, as a TextStyle gives them, and the symbols (UTF-8) drawn in it that
// the text's first font may lack: icons, emoji.
struct FontChoice {
    float size = 0.0f;
    std::uint8_t weight = 0;
    std::string_view symbols = {};
};

// Rich text shaped once, drawn with TextRenderer::draw_rich.
class RichTextLayout {
public:
    // Lays out the runs at `size`, wrapped to `wrap_width`, with baselines `line_height_factor`
    // of the natural line height apart (a single line keeps its natural height).
    static RichTextLayout shape(TextRenderer& renderer, std::span<const RichRun> runs, float size, double wrap_width,
                                float line_height_factor = 1.0f);

    double height() const { return layout_.size().height; }
    double width() const { return layout_.size().width; }
    const TextLayout& layout() const { return layout_; }

private:
    friend class TextRenderer;
    TextLayout layout_;
};

class TextRenderer {
public:
    TextRenderer();
    TextRenderer(TextRenderer&& other) noexcept;
    TextRenderer& operator=(TextRenderer&& other) noexcept;
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;
    ~TextRenderer();

    // Multiplies every size. A scale that is not finite and positive is ignored.
    void set_text_scale(float scale);
    float text_scale() const { return text_scale_; }

    // One line per "\n"; no wrapping. Empty text and sizes that are not positive measure 0 x 0.
    TextSize measure(std::string_view text, float size) { return measure_weighted(text, size, weight::regular); }
    TextSize measure_weighted(std::string_view text, float size, std::uint8_t weight);
    // Wrapped to `wrap_width`.
    TextSize measure_wrapped(std::string_view text, float size, std::uint8_t weight, double wrap_width);

    TextLayout layout(std::string_view text, const TextStyle& style);

    // Starts choosing the fonts of the sizes and weights given, at the current text scale, on a
    // thread of its own, so that the first text laid out finds them chosen: Pango chooses each
    // font on threads it starts, one font at a time as text asks for it and waiting for each;
    // asked for ahead, a few at a time, they are chosen side by side while the caller does other
    // work. The first call that lays out, measures or draws text waits for the choosing to end.
    // The fonts the symbols of each choice fall back to are chosen too, after the rest. The choices
    // are the ones the text would make itself: the same fonts, only chosen earlier.
    void preload_fonts(std::span<const FontChoice> fonts);

    // The layout of `text` in `style` at the current text scale, shaped once and kept: the most
    // recently used few hundred layouts stay. The reference is valid until the next call that
    // lays out text. A long wrapped text (more than a few kilobytes) is broken into lines here
    // rather than by Pango, whose breaking of one paragraph grows with the square of its length,
    // and each line is its own layout, so that laying it out costs in proportion to its length
    // and drawing it costs what is on screen. Its lines break at word breaks, inside a word
    // where the word is longer than the line, as Pango breaks them; a run of more than a few
    // dozen marks and other zero-width characters on one character is shown cut to that many.
    const TextLayout& layout_cached(std::string_view text, const TextStyle& style);
    // The same for rich text shaped as RichTextLayout::shape does.
    const RichTextLayout& rich_layout_cached(std::span<const RichRun> runs, float size, double wrap_width,
                                             float line_height_factor = 1.0f);

    // Draws one unwrapped text with the top-left corner of its logical box at the origin of
    // `transform` (the caller translates the transform there).
    void draw_text_weighted(Scene& scene, const Transform& transform, std::string_view text, float size,
                            std::uint8_t weight, Color color);
    void draw_layout(Scene& scene, const Transform& transform, const TextLayout& layout, Color color);
    // Draws rich text; runs without a colour of their own take `default_color`.
    void draw_rich(Scene& scene, const Transform& transform, const RichTextLayout& layout, Color default_color) {
        draw_layout(scene, transform, layout.layout(), default_color);
    }

    PangoContext* pango_context() const {
        settle();
        return context_;
    }

private:
    friend class RichTextLayout;
    // `layout`, or for a long wrapped text its lines, with the runs' attributes (none without
    // runs; `starts` are the runs' offsets in `text`, one more than the runs).
    TextLayout layout_text(std::string text, const TextStyle& style, std::span<const RichRun> runs,
                           std::vector<std::size_t> starts);
    TextLayout layout_lines(std::string text, const TextStyle& style, std::span<const RichRun> runs,
                            std::vector<std::size_t> starts);

    struct Key {
        std::string text;
        float size;
        std::uint8_t weight;
        double wrap;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };

    void release();
    // Waits for the fonts preload_fonts chooses.
    void settle() const;

    // Laid-out texts by their text and every setting that shapes them (the text scale is not
    // part of the key: changing it empties the cache), least recently used first.
    struct LayoutKey {
        std::string text;  // for rich text: the runs' texts and attributes, encoded
        bool rich = false;
        float size = 0.0f;
        std::uint8_t weight = 0;
        double wrap = -1.0;  // none: -1
        bool ellipsize = false;
        int max_lines = 0;
        float line_height_factor = 0.0f;  // none: 0
        TextAlign align = TextAlign::Start;
        bool operator==(const LayoutKey&) const = default;
    };
    struct LayoutKeyHash {
        std::size_t operator()(const LayoutKey& k) const;
    };
    struct CachedLayout {
        LayoutKey key;
        RichTextLayout layout;
    };
    RichTextLayout& cached_slot(LayoutKey key, bool& fresh);

    PangoContext* context_ = nullptr;
    float text_scale_ = 1.0f;
    // Chooses fonts with context_ (preload_fonts); nothing else uses Pango until it is joined.
    mutable std::thread preloading_;
    std::unordered_map<Key, TextSize, KeyHash> cache_;
    std::list<CachedLayout> layouts_;  // most recently used first
    std::unordered_map<LayoutKey, std::list<CachedLayout>::iterator, LayoutKeyHash> layout_index_;
};

}  // namespace welm_ui
