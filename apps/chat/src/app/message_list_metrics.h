// The sizes of the message list and the conversation header, in logical pixels. Measuring,
// painting and hit testing all read them from here, so that a row is laid out, drawn and clicked
// with the same numbers. Fixed sizes are constants; the sizes that grow with the text are filled
// in once per frame from the text scale.
#pragma once

#include <algorithm>

namespace chat {

struct MessageListMetrics {
    // Columns, from the list's left edge: the body column and the avatars' centres.
    static constexpr double body_indent = 70.0;
    static constexpr double wrap_margin = 18.0;  // between the wrapped body and the list's right
    static constexpr double min_wrap = 80.0;
    static constexpr double avatar_x = 36.0;
    static constexpr double avatar_y = 34.0;  // below a header row's top
    static constexpr double avatar_radius = 20.0;

    // Rows. The day label's band lies above the first row; a group's first row opens with its
    // header (avatar, name and time), every other row with a small gap.
    static constexpr double day_band = 36.0;
    static constexpr double header_height = 36.0;
    static constexpr double top_gap = 3.0;
    static constexpr double name_top = 14.0;  // the name line, and the message menu's top
    static constexpr double body_gap = 2.0;   // below a body that is not empty
    static constexpr double row_gap = 4.0;    // below every row

    // Editing: the edit box holds at least one line and pads its text.
    static constexpr double min_edit_body = 19.0;
    static constexpr double edit_box_padding = 16.0;
    static constexpr double edit_box_outset = 8.0;  // the box's edges beyond the body column
    static constexpr double edit_button_height = 24.0;

    // The edited marker's target and where the history popup opens, below the marker's top.
    static constexpr double edited_target_height = 16.0;
    static constexpr double history_anchor = 18.0;

    // Reaction pills and the add-reaction pill; the reaction picker opens below them.
    static constexpr double reaction_height = 26.0;
    static constexpr double reaction_padding = 20.0;
    static constexpr double reaction_gap = 6.0;
    static constexpr double add_reaction_width = 34.0;
    static constexpr double picker_anchor = 30.0;

    // The thread summary box.
    static constexpr double summary_height = 38.0;
    static constexpr double max_summary_width = 360.0;

    // The conversation header: the pills from its right edge and from each other, the name
    // after the channel glyph, and the room kept before the pills.
    static constexpr double pill_right = 16.0;
    static constexpr double pill_gap = 8.0;
    static constexpr double title_name_left = 22.0;
    static constexpr double title_end_gap = 12.0;

    // The empty state's title, below the middle of its circle; the hint follows it.
    static constexpr double empty_title_top = 46.0;

    // The jump-to-latest button from the list's right and bottom.
    static constexpr double jump_right = 16.0;
    static constexpr double jump_bottom = 14.0;

    // The click band of the header's pills and of the jump-to-latest button: 44 tall around
    // their middle.
    static constexpr double target_half_height = 22.0;

    // Grow with the text scale s.
    double edit_controls_height = 30.0;  // the hint and buttons under the edit box: 30 s
    double edited_height = 18.0;         // the edited marker's line: 18 s
    double reactions_height = 32.0;      // the reactions' line: 32 s
    double thread_height = 46.0;         // the thread summary: 46 s
    double empty_hint_gap = 30.0;        // the empty state's title line: 30 × max(s, 1)
    // The jump-to-latest button grows up to s = 1.35.
    double jump_height = 36.0;
    double jump_padding = 28.0;
    // The header's pills, larger for s above 1.25.
    double call_pill_width = 84.0;
    double people_pill_width = 52.0;
    double pill_height = 32.0;
    double pill_label_rise = 8.0;  // the labels' top above the header's middle

    static MessageListMetrics at(double s) {
        MessageListMetrics m;
        m.edit_controls_height = 30.0 * s;
        m.edited_height = 18.0 * s;
        m.reactions_height = 32.0 * s;
        m.thread_height = 46.0 * s;
        m.empty_hint_gap = 30.0 * (s > 1.0 ? s : 1.0);
        const double jump_s = std::min(s, 1.35);
        m.jump_height = 36.0 * jump_s;
        m.jump_padding = 28.0 * jump_s;
        if (s > 1.25) {
            m.call_pill_width = 132.0;
            m.people_pill_width = 56.0;
            m.pill_height = 44.0;
            m.pill_label_rise = 12.0;
        }
        return m;
    }
};

}  // namespace chat
