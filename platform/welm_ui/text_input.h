// A text input widget: a UTF-8 text with a caret and a selection, edited by keys, input-method
// composition, the pointer and the clipboard, and drawn wrapped with placeholder, selection and
// caret inside the rectangle it was last given.
//
// Offsets are bytes of the text and always fall on character boundaries; the caret moves by
// whole graphemes (a joined emoji is one step). The caret does not blink. The text sits 4 units
// inside the rectangle's left and right edges, centred vertically while it is lower than the
// rectangle, else scrolled to keep the caret in view.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "welm_ui/geometry.h"
#include "welm_ui/widget.h"

typedef struct _PangoLayout PangoLayout;

namespace welm_ui {

struct Painter;

namespace a11y {
struct SemanticRequest;
}

// The input's switches, in this order.
struct TextInputOptions {
    bool multi_line = false;     // Shift+Enter (or Enter without enter_submits) breaks the line
    bool enter_submits = false;  // Enter sets the submit flag
    bool wrap = false;           // lines wrap at the input's width
    bool operator==(const TextInputOptions&) const = default;
};

class TextInput : public widget::Widget {
  public:
    // An empty input with text of `text_size`, all options off.
    static TextInput local(float text_size);

    TextInputOptions options;
    // Where the input is drawn and takes the pointer, in logical window units, and the
    // accumulated movement of the rectangle's top-left corner (kept by the owner).
    Rect rect;
    Point viewport_offset;

    float text_size() const { return text_size_; }

    const std::string& text() const { return text_; }
    // Replaces the text without marking it changed. The caret and selection stay where they
    // are when the text is the same, else they are kept within the new text. Invalid UTF-8 and
    // NUL bytes become U+FFFD.
    void set_text(std::string_view text);
    std::size_t cursor() const { return cursor_; }
    // Places the caret (on the character boundary at or before `offset`) and drops the selection.
    void set_cursor(std::size_t offset);

    const std::string& placeholder() const { return placeholder_; }
    void set_placeholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
    // The user who types here; kept for the owner.
    const std::string& local_author() const { return local_author_; }
    void set_local_author(std::string id) { local_author_ = std::move(id); }

    bool focused() const { return focused_; }
    // Losing focus drops the selection, the composition and a drag in progress.
    void set_focus(bool focused) override;

    // Set when Enter submits; the owner reads and clears it.
    bool submit_requested() const { return submit_; }
    void clear_submit() { submit_ = false; }

    // The text when it changed since the last call (through keys, the pointer, the clipboard
    // or a semantic action), once.
    std::optional<std::string> take_dirty();
    // Inserts `text` at the caret, replacing the selection; returns the new text when it
    // changed. (This change is reported here, not by take_dirty.)
    std::optional<std::string> insert_at_cursor(std::string_view text);

    // The selection as (start, end) byte offsets, start < end; none when nothing is selected.
    std::optional<std::pair<std::size_t, std::size_t>> selection_range_public() const;
    // Performs a set-text or clear request (the text then counts as changed); false for any
    // other request.
    bool perform_action(const a11y::SemanticRequest& request);

    // Draws into `rect`, clipped to it.
    void draw(Painter& painter);

    // Its owner places it (rect) and gives it its text: it reads no document and takes no part
    // in layout.
    void sync(automerge_doc::Document&) override {}
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State& state, Painter& painter) override;
    void handle_event(const Event& event, const EventContext& context, automerge_doc::Document& doc,
                      bool& handled, double scale_factor, const LayoutContext& layout) override;
    std::string_view type_name() const override { return "TextInput"; }
    Rect bounds() const override { return rect; }
    widget::CursorShape cursor_shape() const override { return widget::CursorShape::Text; }

  private:
    explicit TextInput(float text_size) : text_size_(text_size) {}

    bool has_selection() const { return anchor_ != cursor_; }
    // Replaces the selection with `s` (line breaks become blanks in a single-line input).
    bool replace_selection(std::string_view s);
    void move_caret(std::size_t to, bool extend);
    std::size_t previous_stop(std::size_t offset) const;
    std::size_t next_stop(std::size_t offset) const;
    // The layout of the last draw holding the current text; null before the first draw.
    PangoLayout* synced_layout() const;
    std::optional<std::size_t> offset_at(Point window_point) const;
    std::size_t line_edge(std::size_t offset, bool end) const;
    std::size_t vertical_target(std::size_t offset, int lines) const;
    bool handle_key(const KeyEvent& key, const EventContext& context);

    float text_size_ = 15.0f;
    std::string text_;
    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;
    std::string placeholder_;
    std::string local_author_;
    std::string composition_;
    bool focused_ = false;
    bool submit_ = false;
    bool dirty_ = false;
    bool dragging_ = false;
    std::optional<Point> pointer_;  // logical
    double scroll_y_ = 0.0;
    Point text_origin_;  // the layout's top-left corner at the last draw, in window units
    std::shared_ptr<PangoLayout> layout_;
};

}  // namespace welm_ui
