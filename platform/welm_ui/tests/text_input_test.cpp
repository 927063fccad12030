// The text input: editing by keys, the pointer, the clipboard and semantic requests, and what
// it draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_ui/a11y.h"
#include "welm_ui/clipboard.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text_input.h"
#include "welm_ui/theme.h"

namespace welm_ui {
namespace {

const std::string kFamily =
    "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB";  // woman technologist, skin
                                                                     // tone

// Feeds events to an input the way an application forwards them.
struct Driver {
    automerge_doc::Document doc = automerge_doc::Document::create();
    LayoutTree tree;
    TextInput input = TextInput::local(15);

    Driver() {
        input.options = {true, true, true};
        input.rect = Rect{10, 10, 210, 110};
        input.set_focus(true);
    }

    bool send(const Event& event, std::uint32_t modifiers = 0, double scale = 1.0) {
        bool handled = false;
        input.handle_event(event, EventContext{modifiers, 0}, doc, handled, scale,
                           LayoutContext{&tree, {}});
        return handled;
    }
    bool key(NamedKey k, std::uint32_t mods = 0) { return send(KeyEvent{k, false}, mods); }
    bool type(const std::string& s, std::uint32_t mods = 0) {
        return send(KeyEvent{s, false}, mods);
    }
};

TEST(TextInput, KeysEditByWholeCharacters) {
    Driver d;
    d.type("h\xC3\xA9");  // "hé"
    d.type(kFamily);
    d.type("!");
    EXPECT_EQ(d.input.text(), "h\xC3\xA9" + kFamily + "!");
    EXPECT_EQ(d.input.cursor(), d.input.text().size());

    // Left steps over "!" and then over the whole joined emoji.
    d.key(NamedKey::ArrowLeft);
    d.key(NamedKey::ArrowLeft);
    EXPECT_EQ(d.input.cursor(), 3u);
    d.key(NamedKey::ArrowLeft);
    EXPECT_EQ(d.input.cursor(), 1u);  // before the two-byte "é"
    // Delete removes the "é" whole; Backspace then the "h".
    d.key(NamedKey::Delete);
    d.key(NamedKey::Backspace);
    EXPECT_EQ(d.input.text(), kFamily + "!");
    // Backspace at the end removes "!", then the emoji in one step.
    d.key(NamedKey::End, modifiers::control);
    d.key(NamedKey::Backspace);
    d.key(NamedKey::Backspace);
    EXPECT_EQ(d.input.text(), "");
    EXPECT_FALSE(d.key(NamedKey::Escape));                   // left to the owner
    EXPECT_FALSE(d.send(KeyEvent{std::string("x"), true}));  // releases change nothing
}

TEST(TextInput, SelectionIsReplacedAndCutPasteRoundTrips) {
    Driver d;
    d.input.set_text("hello world");
    d.input.set_cursor(0);
    for (int i = 0; i < 5; ++i) d.key(NamedKey::ArrowRight, modifiers::shift);
    EXPECT_EQ(d.input.selection_range_public(), (std::pair<std::size_t, std::size_t>{0, 5}));
    d.type("x", modifiers::control);  // cut
    EXPECT_EQ(d.input.text(), " world");
    EXPECT_EQ(clipboard::text(), "hello");
    EXPECT_FALSE(d.input.selection_range_public());
    d.key(NamedKey::End);
    d.type("v", modifiers::control);
    EXPECT_EQ(d.input.text(), " worldhello");
    d.type("a", modifiers::control);
    d.type("Z");  // typing over a selection replaces it
    EXPECT_EQ(d.input.text(), "Z");
    // Arrow keys without Shift collapse a selection to its edge.
    d.input.set_text("abcdef");
    d.input.set_cursor(2);
    d.key(NamedKey::ArrowRight, modifiers::shift);
    d.key(NamedKey::ArrowRight, modifiers::shift);
    d.key(NamedKey::ArrowLeft);
    EXPECT_EQ(d.input.cursor(), 2u);
    EXPECT_FALSE(d.input.selection_range_public());
}

TEST(TextInput, EnterSubmitsAndShiftEnterBreaksTheLine) {
    struct Case {
        TextInputOptions options;
        bool shift;
        bool submit;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{true, true, true}, false, true, "ab"},       // the composer: Enter sends
        {{true, true, true}, true, false, "a\nb"},     // Shift+Enter breaks the line
        {{false, true, true}, true, true, "ab"},       // single-line: Shift+Enter submits too
        {{true, false, false}, false, false, "a\nb"},  // no submitting: Enter breaks the line
        {{false, false, false}, false, false, "ab"},   // neither: nothing
    };
    for (const Case& c : cases) {
        Driver d;
        d.input.options = c.options;
        d.input.set_text("ab");
        d.input.set_cursor(1);
        d.key(NamedKey::Enter, c.shift ? modifiers::shift : 0);
        EXPECT_EQ(d.input.submit_requested(), c.submit) << c.text;
        EXPECT_EQ(d.input.text(), c.text);
        d.input.clear_submit();
        EXPECT_FALSE(d.input.submit_requested());
    }
    // A single-line input takes pasted line breaks as blanks.
    Driver d;
    d.input.options = {false, true, true};
    EXPECT_EQ(d.input.insert_at_cursor("one\r\ntwo\nthree"), "one two three");
}

TEST(TextInput, ChangesAreReportedOnce) {
    Driver d;
    d.input.set_text("draft from the document");  // not a change of the user's
    EXPECT_FALSE(d.input.take_dirty());
    d.key(NamedKey::End);
    d.type("!");
    EXPECT_EQ(d.input.take_dirty(), "draft from the document!");
    EXPECT_FALSE(d.input.take_dirty());
    d.key(NamedKey::ArrowLeft);  // moving the caret changes no text
    EXPECT_FALSE(d.input.take_dirty());

    // insert_at_cursor reports through its answer, at the caret's byte offset.
    d.input.set_text("ab\xC3\xA9");
    d.input.set_cursor(2);
    EXPECT_EQ(d.input.insert_at_cursor("\xF0\x9F\x99\x82"), "ab\xF0\x9F\x99\x82\xC3\xA9");
    EXPECT_EQ(d.input.cursor(), 6u);
    EXPECT_FALSE(d.input.insert_at_cursor(""));
    EXPECT_FALSE(d.input.take_dirty());

    // set_text keeps the caret where the text still reaches, on a character boundary.
    d.input.set_cursor(7);  // inside the "é": moves back to 6
    EXPECT_EQ(d.input.cursor(), 6u);
    d.input.set_text("a\xC3\xA9\xC3\xA9\xC3\xA9");  // 6 now falls inside the third "é"
    EXPECT_EQ(d.input.cursor(), 5u);
    d.input.set_text("ab");
    EXPECT_EQ(d.input.cursor(), 2u);
}

TEST(TextInput, SemanticRequestsAndBadBytes) {
    Driver d;
    d.input.set_text("old");
    EXPECT_TRUE(d.input.perform_action(
        a11y::SemanticRequest{a11y::semantic_tag::set_text, "new \xFF text"}));
    EXPECT_EQ(d.input.text(), "new \xEF\xBF\xBD text");
    EXPECT_EQ(d.input.cursor(), d.input.text().size());
    EXPECT_EQ(d.input.take_dirty(), d.input.text());
    EXPECT_TRUE(
        d.input.perform_action(a11y::SemanticRequest{a11y::semantic_tag::clear, std::nullopt}));
    EXPECT_EQ(d.input.take_dirty(), "");
    EXPECT_FALSE(
        d.input.perform_action(a11y::SemanticRequest{a11y::semantic_tag::click, std::nullopt}));
    EXPECT_FALSE(
        d.input.perform_action(a11y::SemanticRequest{a11y::semantic_tag::set_text, std::nullopt}));

    std::string with_nul("a\0b", 3);
    d.input.set_text(with_nul);
    EXPECT_EQ(d.input.text(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(TextInput, UnfocusedTakesNoKeysAndLosingFocusDropsTheSelection) {
    Driver d;
    d.input.set_text("abc");
    d.type("a", modifiers::control);
    d.input.set_focus(false);
    EXPECT_FALSE(d.input.selection_range_public());
    EXPECT_FALSE(d.type("x"));
    EXPECT_FALSE(d.send(TextCompositionEvent{"ka", 2}));
    EXPECT_EQ(d.input.text(), "abc");
}

struct Rendered {
    OffscreenRenderer out{240, 140};
    bool ink(int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if ((out.argb_at(x, y) & 0xFFFFFF) != 0) return true;
            }
        }
        return false;
    }
};

void render(TextInput& input, TextRenderer& text, const Theme& theme, Rendered& r) {
    Scene scene;
    DrawContext context;
    Painter painter{scene, Transform::identity(), text, theme, context};
    input.draw(painter);
    EXPECT_EQ(scene.layer_depth(), 0u);
    ASSERT_TRUE(r.out.render_resilient(scene, Transform::identity()));
}

TEST(TextInput, PointerPlacesTheCaretAndDragSelects) {
    TextRenderer text;
    const Theme theme = Theme::dark();
    Driver d;
    d.input.set_text("abcdef ghijkl");
    Rendered first;
    render(d.input, text, theme, first);  // the pointer needs a drawn layout

    const double width_abc = text.measure("abc", 15).width;
    const double width_abcdef = text.measure("abcdef", 15).width;
    // Physical pixels at scale 2.
    d.send(PointerMoveEvent{{(14 + width_abc) * 2, 40}}, 0, 2.0);
    EXPECT_TRUE(d.send(PointerButtonEvent{0, false}));
    EXPECT_EQ(d.input.cursor(), 3u);
    d.send(PointerMoveEvent{{(14 + width_abcdef) * 2, 40}}, 0, 2.0);
    EXPECT_TRUE(d.send(PointerButtonEvent{0, true}));
    EXPECT_EQ(d.input.selection_range_public(), (std::pair<std::size_t, std::size_t>{3, 6}));
    // The selection is drawn behind "def" only.
    Rendered selected;
    render(d.input, text, theme, selected);
    const auto tinted = [&](int x0, int x1) {
        for (int y = 45; y < 75; ++y) {  // the line, centred in 10 .. 110
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t p = selected.out.argb_at(x, y);
                if ((p & 0xFF) > ((p >> 16) & 0xFF) + 40) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(
        tinted(static_cast<int>(14 + width_abc) + 1, static_cast<int>(14 + width_abcdef) - 1));
    EXPECT_FALSE(tinted(0, static_cast<int>(14 + width_abc) - 1));
    EXPECT_FALSE(tinted(static_cast<int>(14 + width_abcdef) + 2, 240));
    // Moves after the release select nothing more; a press outside the input is not its own.
    d.send(PointerMoveEvent{{400, 40}}, 0, 2.0);
    EXPECT_EQ(d.input.cursor(), 6u);
    d.send(PointerMoveEvent{{500, 500}}, 0, 2.0);
    EXPECT_FALSE(d.send(PointerButtonEvent{0, false}));
}

TEST(TextInput, DrawsPlaceholderTextAndCaretInsideItsRect) {
    TextRenderer text;
    const Theme theme = Theme::dark();
    Driver d;
    d.input.rect = Rect{20, 20, 120, 60};
    d.input.set_placeholder("Message #general");
    Rendered empty;
    render(d.input, text, theme, empty);
    EXPECT_TRUE(empty.ink(20, 20, 120, 60));
    EXPECT_FALSE(empty.ink(0, 0, 240, 19));
    EXPECT_FALSE(empty.ink(123, 0, 240, 140));  // the long placeholder is clipped

    // Many lines: the input scrolls so the caret (at the end) stays in view, clipped to the rect.
    d.input.set_text("one\ntwo\nthree\nfour\nfive\nsix\nseven");
    d.input.set_cursor(d.input.text().size());
    Rendered full;
    render(d.input, text, theme, full);
    EXPECT_TRUE(full.ink(20, 20, 120, 60));
    EXPECT_FALSE(full.ink(0, 61, 240, 140));
    EXPECT_FALSE(full.ink(0, 0, 240, 19));
    // Up from the last line and Home reach the start of "six".
    d.key(NamedKey::ArrowUp);
    d.key(NamedKey::Home);
    EXPECT_EQ(d.input.cursor(), d.input.text().find("six"));

    // Text being composed is shown (in place of the placeholder) but is not yet the text.
    Driver e;
    e.input.rect = Rect{20, 20, 120, 60};
    EXPECT_TRUE(e.send(TextCompositionEvent{"ka", 2}));
    EXPECT_EQ(e.input.text(), "");
    EXPECT_FALSE(e.input.take_dirty());
    Rendered composing;
    render(e.input, text, theme, composing);
    EXPECT_TRUE(composing.ink(23, 20, 120, 60));
    e.type("\xE3\x81\x8B");  // committed
    EXPECT_EQ(e.input.take_dirty(), "\xE3\x81\x8B");
}

}  // namespace
}  // namespace welm_ui
