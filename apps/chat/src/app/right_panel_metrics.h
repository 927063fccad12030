// The sizes of the right panel (the open thread, else the people list), in logical pixels: what
// is painted and the targets pushed over it are placed with the same numbers. The thread panel
// grows with the text scale s (its columns only up to s = 1.2); the people list's rows grow with
// the line scale max(s, 1). Filled in once per frame.
#pragma once

#include <algorithm>

namespace chat {

struct RightPanelMetrics {
    // The thread panel: the header down to its rule, the close button, the insets of the rule
    // and the composer, the columns of the messages (their rows are sized by
    // RowMetrics::compact), and the composer at the bottom with the list's end above it.
    double thread_header = 52.0;
    double close_top = 8.0;
    double close_size = 44.0;
    double inset = 12.0;
    double text_left = 16.0;
    double message_text_left = 58.0;
    double message_text_margin = 14.0;
    double message_avatar_x = 16.0;  // the avatars' centres from text_left
    double message_avatar_radius = 14.0;
    double composer_height = 60.0;
    double list_end = 70.0;  // above the panel's bottom

    // The people list: its header down to the rule, the first row, the rows and their columns.
    static constexpr double people_inset = 12.0;
    static constexpr double row_inset = 8.0;
    static constexpr double avatar_x = 32.0;
    static constexpr double person_text_x = 60.0;
    double people_header = 52.0;
    double first_person = 60.0;
    double person_height = 46.0;
    double person_status_line = 25.0;

    static RightPanelMetrics at(double s) {
        const double s2 = std::min(s, 1.2);
        const double g = s > 1.0 ? s : 1.0;
        RightPanelMetrics m;
        m.thread_header = 52.0 * s;
        m.close_top = 8.0 * s;
        m.close_size = 44.0 * s2;
        m.inset = 12.0 * s2;
        m.text_left = 16.0 * s2;
        m.message_text_left = 58.0 * s2;
        m.message_text_margin = 14.0 * s2;
        m.message_avatar_x = 16.0 * s2;
        m.message_avatar_radius = 14.0 * s2;
        m.composer_height = 60.0 * s;
        m.list_end = 70.0 * s;
        m.people_header = 52.0 * g;
        m.first_person = 60.0 * g;
        m.person_height = 46.0 * g;
        m.person_status_line = 25.0 * g;
        return m;
    }
};

}  // namespace chat
