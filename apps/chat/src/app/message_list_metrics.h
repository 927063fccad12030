// The sizes of the message list and the conversation header, in logical pixels. Measuring,
// painting and hit testing all read them from here, so that the list is laid out, drawn and
// clicked with the same numbers. Fixed sizes are constants; the sizes that grow with the text are
// filled in once per frame from the text scale. A row's own parts are sized by RowMetrics
// (app/message_parts.h).
#pragma once

#include <algorithm>

namespace chat {

struct MessageListMetrics {
    // Columns, from the list's left edge: the body column and the avatars' centres.
    static constexpr double body_indent = 70.0;
    static constexpr double wrap_margin = 18.0;  // between the wrapped body and the list's right
    static constexpr double min_wrap = 80.0;
    static constexpr double avatar_x = 36.0;
    static constexpr double avatar_radius = 20.0;

    // The day label's band lies above the first row.
    static constexpr double day_band = 36.0;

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
