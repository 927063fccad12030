// The sizes of the attachment picker, in logical pixels: its height is measured from the same
// rows that are painted and clicked. Filled in once per frame from the text scale s (the insets
// only up to s = 1.2).
#pragma once

#include <algorithm>

namespace chat {

struct AttachPickerMetrics {
    static constexpr double window_margin = 12.0;  // from the window's edges
    static constexpr double padding = 8.0;         // below the rows, and at the bottom
    static constexpr double row_inset = 6.0;       // the rows from the popup's sides
    double header = 56.0;                          // the title, count and status, down to the list
    double row_pitch = 52.0;
    double row_gap = 6.0;        // the space under each row, inside its pitch
    double empty_height = 46.0;  // the list without files
    double more_line = 20.0;     // "+n more in the workspace"
    double text_inset = 14.0;
    double rule_inset = 12.0;

    static AttachPickerMetrics at(double s) {
        const double s1 = std::min(s, 1.2);
        AttachPickerMetrics m;
        m.header = 56.0 * s;
        m.row_pitch = 52.0 * s;
        m.row_gap = 6.0 * s1;
        m.empty_height = 46.0 * s;
        m.more_line = 20.0 * s;
        m.text_inset = 14.0 * s1;
        m.rule_inset = 12.0 * s1;
        return m;
    }
};

}  // namespace chat
