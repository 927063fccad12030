// A message row as a column of parts: the header (avatar, name and time), the body (its text, or
// the edit box while it is edited), the edited mark, the attachment, the reactions, the thread
// summary and the gap below. Each part measures and draws itself from one RowMetrics record;
// measuring gives every part its height (RowParts), and drawing walks the same parts top to
// bottom at those heights, so a row is laid out, painted, hit-tested and reported to assistive
// technology with the same numbers. The message list draws full rows, the thread panel compact
// ones: the same parts with another record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "paint/paint.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"

namespace chat {

struct ChatState;
struct ChipStyle;

// The sizes and font sizes of one kind of row, in logical pixels and points, given here at text
// scale 1. One rule scales them: the text renderer multiplies the font sizes by the text scale,
// and scaled() every length by it, so that what holds text grows with the text.
struct RowMetrics {
    double scale = 1.0;  // the text scale the record is for

    // What the kind of row shows besides its text: mention runs in bodies; the message's
    // actions (its menu, the edit box, the edited mark, clickable reactions with your own
    // tinted and the add-reaction chip, the thread summary).
    bool mention_runs = true;
    bool actions = true;

    // The header: from the row's top to the name, the time and the avatar's centre; the room
    // from the row's top to the body in a group's first row, and in every other row.
    float name_text = 14.5f;
    std::uint8_t name_weight = welm_ui::weight::semibold;
    float time_text = 11.5f;
    double name_top = 14.0;
    double time_top = 17.0;
    double time_gap = 10.0;  // between the name and the time
    double avatar_y = 34.0;
    double header_height = 36.0;
    double top_gap = 3.0;

    // The body, and the room below a body that is not empty.
    float body_text = 15.0f;
    float rich_line_factor = 25.0f / 28.0f;  // mention runs' lines, of the natural line height
    double body_gap = 2.0;

    // The edit box: at least one line, its padding, its edges beyond the body column; below it
    // the hint and the buttons (their top below the box, the hint's below theirs, their edges
    // from the end of the body column) and the room they take.
    float edit_hint_text = 11.0f;
    float edit_button_text = 12.5f;
    double min_edit_body = 19.0;
    double edit_box_padding = 16.0;
    double edit_box_outset = 8.0;
    double edit_controls_top = 2.0;
    double edit_hint_top = 4.0;
    double save_left = 48.0;
    double cancel_left = 118.0;
    double cancel_right = 56.0;
    double edit_button_height = 24.0;
    double edit_controls_height = 30.0;

    // The edited mark's line, its click target and where the history popup opens below it.
    float edited_text = 11.5f;
    double edited_height = 18.0;
    double edited_target_height = 16.0;
    double history_anchor = 18.0;

    // Reaction chips: the label ("{emoji}{separator}{count}") inside a pill `reaction_padding`
    // wider than it, chips `reaction_gap` apart and lines `reaction_pitch` apart; the
    // add-reaction chip (none when 0 wide) and where the reaction picker opens below it.
    float reaction_text = 12.5f;
    float add_reaction_text = 14.0f;
    std::string_view reaction_separator = "  ";
    double reaction_height = 26.0;
    double reaction_radius = 13.0;
    double reaction_padding = 20.0;
    double reaction_gap = 6.0;
    double reaction_pitch = 32.0;
    double reaction_text_left = 10.0;
    double reaction_text_top = 5.0;
    double add_reaction_width = 34.0;
    double picker_anchor = 30.0;

    // The thread summary: its line, the box in it and the box's contents.
    float summary_text = 13.0f;
    float summary_time_text = 11.0f;
    double thread_height = 46.0;
    double summary_height = 38.0;
    double max_summary_width = 360.0;
    double summary_avatar_y = 19.0;
    double summary_text_top = 11.0;
    double summary_time_top = 13.0;

    // Below every row.
    double row_gap = 4.0;

    // The message list's rows at text scale s.
    static RowMetrics list(double s);
    // The thread panel's compact rows at text scale s.
    static RowMetrics compact(double s);
    // This record at text scale s: every length (corner radii too) times s. A length added to
    // the record is added to the list scaled() multiplies.
    RowMetrics scaled(double s) const;
};

// The parts of a row, top to bottom.
enum class RowPart : std::uint8_t { Header, Body, Edited, Attachment, Reactions, Thread, Gap };
inline constexpr std::size_t kRowPartCount = 7;

// Where a row goes across: its extent, the body column and the width it wraps at, and the
// avatar's centre and radius.
struct RowColumns {
    double left = 0.0;
    double right = 0.0;
    double text_x = 0.0;
    double wrap = 0.0;
    double avatar_x = 0.0;
    double avatar_radius = 0.0;
};

// One message as a row: the first of its author group (with the header) or not, being edited
// or not, and its replies (for the thread summary).
struct RowSubject {
    const Message& message;
    bool header = true;
    bool editing = false;
    std::span<const std::uint32_t> replies = {};
};

// The heights of a row's parts; a part that is absent has none.
struct RowParts {
    std::array<double, kRowPartCount> heights{};
    double body_text = 0.0;  // the body's text (the edit input's while editing) within its part

    double height(RowPart part) const { return heights[static_cast<std::size_t>(part)]; }
    // From the row's top to the part's top.
    double top(RowPart part) const;
    double total() const { return top(RowPart::Gap) + height(RowPart::Gap); }
};

// The body's text as laid out at `wrap`, without the gap below it: the edit input's text while
// editing (at least one line), else the message's text (0 when empty). The list keeps it per row.
double measure_body_text(const ChatState& app, const PaintContext& paint, const RowMetrics& m,
                         const RowSubject& row, double wrap);

// Every part's height, with the body's text `body_text` high (as measure_body_text gives it).
RowParts measure_row(const ChatState& app, const PaintContext& paint, const RowMetrics& m,
                     const RowSubject& row, const RowColumns& cols, double body_text);
inline RowParts measure_row(const ChatState& app, const PaintContext& paint, const RowMetrics& m,
                            const RowSubject& row, const RowColumns& cols) {
    return measure_row(app, paint, m, row, cols, measure_body_text(app, paint, m, row, cols.wrap));
}

// Draws the row's parts from `top` down, pushes their targets and the row's extent.
void draw_row(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context,
              const RowMetrics& m, const RowSubject& row, const RowColumns& cols,
              const RowParts& parts, double top);

// Where the header's avatar, name and time go in a row whose top is `top`.
struct HeaderPlace {
    welm_ui::Point avatar;
    welm_ui::Rect name;
    welm_ui::Rect time;
};
HeaderPlace place_header(welm_ui::TextRenderer& text, const RowMetrics& m, const RowColumns& cols,
                         std::string_view name, std::string_view time, double top);

// Where the thread summary's box and labels go, its line starting at `top`: "{n} replies" after
// the first `avatars` reply authors' avatars, "last reply HH:MM" at the box's right.
struct SummaryPlace {
    welm_ui::Rect box;
    welm_ui::Rect replies;
    welm_ui::Rect last;
    std::string replies_text;
    std::string last_text;
};
SummaryPlace place_summary(welm_ui::TextRenderer& text, const RowMetrics& m, const RowColumns& cols,
                           std::size_t replies, std::size_t avatars, std::int64_t latest,
                           double top);

// How reaction chips are sized in this kind of row.
ChipStyle row_chip_style(const RowMetrics& m);

// Where each reaction chip's pill and label go, with the reactions' line starting at `top`: the
// shown reactions in order, then the "+N" chip, then the add-reaction chip (without a label).
struct ChipPlace {
    enum class Kind : std::uint8_t { Reaction, More, Add };
    Kind kind = Kind::Reaction;
    std::size_t reaction = 0;  // for Kind::Reaction
    std::string text;          // the label; the add-reaction chip's glyph
    welm_ui::Rect pill;
    welm_ui::Rect label;
};
std::vector<ChipPlace> place_reactions(welm_ui::TextRenderer& text, const RowMetrics& m,
                                       const RowColumns& cols, std::span<const Reaction> reactions,
                                       double top);

}  // namespace chat
