// Text metrics with the pinned font configuration.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "welm_ui/scene.h"
#include "welm_ui/text.h"

namespace {

using namespace welm_ui;

float width_with_family(TextRenderer& r, const char* family, const char* text, float px) {
    PangoLayout* layout = pango_layout_new(r.pango_context());
    PangoFontDescription* fd = pango_font_description_from_string(family);
    pango_font_description_set_absolute_size(fd, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return static_cast<float>(logical.width) / PANGO_SCALE;
}

TEST(TextMetrics, LineHeightsAndScale) {
    TextRenderer r;
    // One line of 15-size text stays within 19 high, so a one-line composer is 76 high.
    const TextSize one = r.measure("Message #general", 15);
    EXPECT_GT(one.height, 15.0f);
    EXPECT_LE(one.height, 19.0f);
    EXPECT_GT(one.width, 50.0f);
    // "\n" starts a new line.
    EXPECT_NEAR(r.measure("a\nb", 15).height, 2 * one.height, 0.5f);
    // Bolder text is wider.
    EXPECT_GT(r.measure_weighted("Weights", 15, weight::bold).width, r.measure("Weights", 15).width);
    // Nothing to measure.
    EXPECT_EQ(r.measure("", 15), (TextSize{0, 0}));
    EXPECT_EQ(r.measure("x", 0), (TextSize{0, 0}));
    EXPECT_EQ(r.measure("x", -3), (TextSize{0, 0}));

    // The text scale multiplies sizes; a cached measurement does not survive a scale change.
    r.set_text_scale(2.0f);
    const TextSize twice = r.measure("Message #general", 15);
    EXPECT_NEAR(twice.width, 2 * one.width, 1.0f);
    EXPECT_NEAR(twice.height, 2 * one.height, 1.0f);
    r.set_text_scale(-1.0f);  // ignored
    EXPECT_EQ(r.text_scale(), 2.0f);
    r.set_text_scale(1.0f);
    EXPECT_EQ(r.measure("Message #general", 15), one);
}

TEST(TextMetrics, DigitsComeFromTheUiFontNotTheEmojiFont) {
    TextRenderer r;
    const float ours = r.measure("0123456789 13:09", 15).width;
    EXPECT_NEAR(ours, width_with_family(r, "Inter", "0123456789 13:09", 15), 0.01f);
}

TEST(TextMetrics, WrappingAndEllipsis) {
    TextRenderer r;
    const std::string paragraph =
        "Shipping the composer on the shared text input: real caret, selection, and copy and paste now.";
    const TextSize line = r.measure(paragraph, 15);
    const TextSize wrapped = r.measure_wrapped(paragraph, 15, weight::regular, 200);
    EXPECT_LE(wrapped.width, 200.0f);
    EXPECT_GE(wrapped.height, 3 * line.height - 1);
    // A word longer than the width breaks inside the word.
    EXPECT_LE(r.measure_wrapped("Supercalifragilisticexpialidocious", 15, weight::regular, 60).width, 60.0f);

    TextStyle style;
    style.size = 15;
    style.wrap_width = 120;
    style.ellipsize = true;
    TextLayout cut = r.layout(paragraph, style);
    EXPECT_TRUE(cut.is_ellipsized());
    EXPECT_EQ(cut.line_count(), 1);
    EXPECT_LE(cut.size().width, 120.0f);
    style.max_lines = 2;
    TextLayout two = r.layout(paragraph, style);
    EXPECT_EQ(two.line_count(), 2);
    EXPECT_TRUE(two.is_ellipsized());

    TextLayout fits = r.layout("Short", style);
    EXPECT_FALSE(fits.is_ellipsized());
}

TEST(TextMetrics, InvalidUtf8IsReplacedNotDropped) {
    TextRenderer r;
    const TextSize replaced = r.measure("ab\xEF\xBF\xBD" "cd", 15);
    EXPECT_EQ(r.measure("ab\xC3" "cd", 15), replaced);
    EXPECT_EQ(r.measure(std::string("ab\0cd", 5), 15), replaced);
    TextLayout layout = r.layout("ab\xFF\xFE", TextStyle{});
    EXPECT_EQ(layout.text(), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextMetrics, CaretAndHitTestingOnGraphemes) {
    TextRenderer r;
    // A ZWJ family emoji is one grapheme: hit-testing lands before or after it, never inside.
    const std::string text = "a\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "b";  // a, woman technologist, b
    TextLayout layout = r.layout(text, TextStyle{});
    const Rect start = layout.caret_rect(0);
    const Rect end = layout.caret_rect(text.size());
    EXPECT_NEAR(start.left, 0.0, 0.01);
    EXPECT_NEAR(end.left, layout.size().width, 0.5);
    EXPECT_GT(start.height(), 10.0);
    for (double x = 0; x < layout.size().width; x += 1.0) {
        const std::size_t at = layout.byte_index_at({x, 5});
        EXPECT_TRUE(at == 0 || at == 1 || at == text.size() - 1 || at == text.size()) << x << " -> " << at;
    }
    EXPECT_EQ(layout.byte_index_at({-50, 5}), 0u);
    EXPECT_EQ(layout.byte_index_at({1e9, 5}), text.size());
}

// Long wrapped texts are broken into lines without Pango's wrapping: the lines break where Pango
// breaks them, one paragraph's line spacing and height are Pango's, and a long word breaks
// inside itself with every line within the width.
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(LongText, BreaksWherePangoBreaks) {
    TextRenderer r;
    std::string words;
    for (int i = 0; words.size() < 9000; ++i) {
        words += i % 37 == 36 ? "\n" : i % 11 == 0 ? "reconciliation " : "the build is green ";
    }
    struct Case {
        std::string text;
        double wrap;
        std::optional<float> factor;
    };
    const Case cases[] = {
        {words, 640.0, std::nullopt},
        {words, 300.0, 25.0f / 28.0f},
        {words + "\n", 500.0, std::nullopt},  // an empty last line
        {"\n\n" + words, 500.0, 1.5f},
        // Texts that repeat themselves, whose stretches are shaped once and reused.
        {repeated("mm iii ", 1500), 250.0, std::nullopt},
        {repeated("abc abcd ", 1200), 333.0, 1.5f},
    };
    for (const Case& c : cases) {
        TextStyle style;
        style.size = 15;
        style.wrap_width = c.wrap;
        style.line_height_factor = c.factor;
        const TextLayout whole = r.layout(c.text, style);  // one Pango layout, wrapped by Pango
        const TextLayout& lines = r.layout_cached(c.text, style);
        ASSERT_EQ(lines.pango_layout(), nullptr);
        EXPECT_EQ(lines.line_count(), whole.line_count()) << c.wrap;
        EXPECT_NEAR(lines.size().height, whole.size().height, 0.05 * whole.line_count()) << c.wrap;
        EXPECT_LE(lines.size().width, c.wrap);
        EXPECT_NEAR(lines.size().width, whole.size().width, 1.0) << c.wrap;
    }
}

TEST(LongText, LongWordsWrapByCharacterAndHitTestAcrossLines) {
    TextRenderer r;
    TextStyle style;
    style.size = 15;
    style.wrap_width = 400.0;
    std::string emoji;
    for (int i = 0; i < 4096; ++i) emoji += "\U0001F600";
    const std::string cases[] = {std::string(65536, 'a'), emoji, "see " + std::string(20000, 'w') + " then"};
    for (const std::string& text : cases) {
        const TextLayout& layout = r.layout_cached(text, style);
        EXPECT_LE(layout.size().width, 400.0f);
        EXPECT_GT(layout.size().width, 300.0f);  // lines are filled, not cut short
        EXPECT_GT(layout.line_count(), static_cast<int>(text.size() / 2000));
        // Every line as high as its first character alone.
        const float line = r.measure(text.substr(0, text[0] < 0 ? 4 : 1), 15).height;
        EXPECT_NEAR(layout.size().height, layout.line_count() * line, 0.01 * layout.line_count());
        // Carets and hit tests meet on every line.
        for (std::size_t index = 0; index < text.size(); index += text.size() / 7) {
            while ((static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
            const Rect caret = layout.caret_rect(index);
            EXPECT_EQ(layout.byte_index_at({caret.left + 0.1, caret.top + caret.height() / 2}), index);
        }
        EXPECT_EQ(layout.byte_index_at({1e9, 1e9}), text.size());
        EXPECT_EQ(layout.byte_index_at({-5, -5}), 0u);
    }
}

// A pile of marks on one letter is shown cut to a few dozen; the text around it is all there.
TEST(LongText, MarksPiledOnOneLetterAreCut) {
    TextRenderer r;
    TextStyle style;
    style.size = 15;
    style.wrap_width = 400.0;
    std::string text = "a";
    for (int i = 0; i < 30000; ++i) text += "\xCC\x81";  // U+0301 combining acute
    text += " end";
    const TextLayout& layout = r.layout_cached(text, style);
    EXPECT_EQ(layout.line_count(), 1);
    EXPECT_EQ(layout.text(), "a" + text.substr(1, 64) + " end");
}

// Only the lines near the clip are drawn, and they are the right ones.
TEST(LongText, DrawsTheLinesInView) {
    TextRenderer r;
    TextStyle style;
    style.size = 15;
    style.wrap_width = 180.0;
    std::string text;
    for (int i = 0; i < 800; ++i) text += "line " + std::to_string(i) + "\n";
    const TextLayout& layout = r.layout_cached(text, style);
    ASSERT_GT(layout.size().height, 10000.0f);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
    {
        Scene scene = Scene::for_surface(surface);
        // The middle of the text, in a 200 x 100 window.
        r.draw_layout(scene, Transform::identity().translated(0, -layout.size().height / 2), layout, Color::black());
        scene.close_layers();
    }
    cairo_surface_flush(surface);
    int inked = 0;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) inked += data[y * stride + x * 4 + 3] != 0;
    }
    cairo_surface_destroy(surface);
    EXPECT_GT(inked, 200);
    // The line drawn at the window's top is the one the hit test finds there.
    const std::size_t at = layout.byte_index_at({1.0, layout.size().height / 2 + 1.0});
    EXPECT_EQ(text.substr(at, 9), "line 400\n");
}

}  // namespace

namespace {

// The kept layouts: one per text and style, the same as laying the text out anew, dropped when
// the scale changes, and right after many other texts pushed them out.
TEST(TextLayoutCache, KeepsOneLayoutPerTextAndStyle) {
    TextRenderer r;
    TextStyle wrapped;
    wrapped.size = 15;
    wrapped.wrap_width = 120.0;
    const std::string text = "A message long enough to wrap onto a few lines at this width";
    const TextLayout& first = r.layout_cached(text, wrapped);
    const TextSize size = first.size();
    EXPECT_EQ(size, r.layout(text, wrapped).size());
    EXPECT_GT(first.line_count(), 1);
    EXPECT_EQ(&r.layout_cached(text, wrapped), &first);

    // Whatever shapes the text is part of the key.
    TextStyle wider = wrapped;
    wider.wrap_width = 400.0;
    TextStyle bold = wrapped;
    bold.weight = weight::bold;
    TextStyle unwrapped;
    unwrapped.size = 15;
    TextStyle no_number = wrapped;
    no_number.wrap_width = std::nan("");  // ignored, as layout() ignores it
    for (const TextStyle& other : {wider, bold, unwrapped}) {
        EXPECT_EQ(r.layout_cached(text, other).size(), r.layout(text, other).size());
        EXPECT_NE(r.layout_cached(text, other).size(), size);
    }
    EXPECT_EQ(r.layout_cached(text, no_number).size(), r.layout_cached(text, unwrapped).size());
    EXPECT_EQ(&r.layout_cached(text, no_number), &r.layout_cached(text, no_number));

    // A new scale lays out again.
    const float width = r.layout_cached(text, unwrapped).size().width;
    r.set_text_scale(2.0f);
    EXPECT_NEAR(r.layout_cached(text, unwrapped).size().width, 2 * width, 0.02 * width);
    EXPECT_EQ(r.layout_cached(text, wrapped).size(), r.layout(text, wrapped).size());
    EXPECT_NE(r.layout_cached(text, wrapped).size(), size);

    // Pushed out by many others, then laid out again.
    r.set_text_scale(1.0f);
    for (int i = 0; i < 2000; ++i) (void)r.layout_cached("text " + std::to_string(i), unwrapped);
    EXPECT_EQ(r.layout_cached(text, wrapped).size(), size);

    // Rich text: the runs' texts and attributes make the key.
    const RichRun plain{"Hello ", {}, {}, false};
    const RichRun mention{"@kilda", std::array<std::uint8_t, 3>{200, 10, 10}, {}, true};
    const std::vector<RichRun> runs{plain, mention};
    const RichTextLayout& rich = r.rich_layout_cached(runs, 15, 300.0, 25.0f / 28.0f);
    EXPECT_EQ(rich.width(), RichTextLayout::shape(r, runs, 15, 300.0, 25.0f / 28.0f).width());
    EXPECT_EQ(&r.rich_layout_cached(runs, 15, 300.0, 25.0f / 28.0f), &rich);
    const std::vector<RichRun> not_emphasised{plain, RichRun{"@kilda", mention.color, {}, false}};
    EXPECT_LT(r.rich_layout_cached(not_emphasised, 15, 300.0, 25.0f / 28.0f).width(), rich.width());
}

// The fonts of every run of the first line, as Pango describes them.
std::string run_fonts(const TextLayout& layout) {
    std::string fonts;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.pango_layout(), 0);
    for (GSList* run = line != nullptr ? line->runs : nullptr; run != nullptr; run = run->next) {
        PangoFontDescription* described = pango_font_describe(static_cast<PangoGlyphItem*>(run->data)->item->analysis.font);
        char* text = pango_font_description_to_string(described);
        fonts.append(text).append("; ");
        g_free(text);
        pango_font_description_free(described);
    }
    return fonts;
}

// Fonts chosen ahead on a thread are the ones the text would choose itself: the same fonts, the
// same sizes, with the renderer moved, used or rescaled while the choosing may still run; the
// symbols' fallback and emoji fonts too, and symbols that are not UTF-8 are passed over.
TEST(TextFontPreload, TextLaysOutAsWithoutIt) {
    constexpr FontChoice kFonts[] = {{13.0f, weight::regular},
                                     {16.0f, weight::semibold},
                                     {20.0f, weight::bold, "\U0001F680\u2713"},
                                     {9.0f, weight::regular, "\xF0\x28\x8C"}};
    struct Case {
        const char* text;
        float size;
        std::uint8_t weight;
        float scale;
    };
    const Case cases[] = {
        {"Message #general", 13.0f, weight::regular, 1.0f},  // preloaded
        {"Design review \u2014 3pm", 16.0f, weight::semibold, 1.0f},
        {"Ship it \U0001F680 \u2713", 20.0f, weight::bold, 1.5f},  // fallback fonts, another scale
        {"Not in the list", 11.0f, weight::medium, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextRenderer plain;
        plain.set_text_scale(c.scale);
        TextRenderer preloading;
        preloading.set_text_scale(c.scale);
        preloading.preload_fonts(kFonts);
        TextRenderer preloaded(std::move(preloading));
        TextStyle style;
        style.size = c.size;
        style.weight = c.weight;
        style.line_height_factor = 1.4f;
        const TextLayout expected = plain.layout(c.text, style);
        const TextLayout got = preloaded.layout(c.text, style);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_EQ(run_fonts(got), run_fonts(expected));
    }
    // A renderer that goes away, or changes scale, while it chooses waits for the choosing.
    TextRenderer dropped;
    dropped.preload_fonts(kFonts);
    TextRenderer rescaled;
    rescaled.preload_fonts(kFonts);
    rescaled.set_text_scale(2.0f);
    EXPECT_GT(rescaled.measure("Scaled", 10.0f).height, 20.0f);
}

}  // namespace
