// The sizes of the workspace rail, the sidebar and the self footer, in logical pixels: what is
// painted and the targets pushed over it are placed with the same numbers. Horizontal positions
// are offsets from the rail's or the sidebar's left edge and stay fixed; the vertical ones that
// hold text grow with the line scale (the text scale, never less than 1), filled in once per
// frame.
#pragma once

namespace chat {

struct RailSidebarMetrics {
    // The rail: the inbox button and the workspace tile are squares of one size, a rounded
    // square when chosen, else a circle.
    static constexpr double tile_size = 48.0;
    static constexpr double tile_left = 10.0;
    static constexpr double tile_right = tile_left + tile_size;
    static constexpr double tile_radius = 16.0;
    static constexpr double inbox_top = 16.0;
    static constexpr double inbox_bottom = inbox_top + tile_size;
    static constexpr double workspace_top = 82.0;
    static constexpr double workspace_bottom = workspace_top + tile_size;

    // The sidebar's columns: titles and labels, the inset of hairlines and controls on both
    // sides, and the rows' highlight.
    static constexpr double text_left = 16.0;
    static constexpr double inset_left = 12.0;
    static constexpr double inset_right = 236.0;
    static constexpr double row_left = 8.0;
    static constexpr double row_right = 240.0;

    // Category headers: the name's column and width, and the add-channel button at the right.
    static constexpr double category_name_left = 26.0;
    static constexpr double category_name_width = 172.0;
    static constexpr double add_channel_left = 218.0;

    // The footer's name and status column.
    static constexpr double footer_text_left = 50.0;
    // The footer's call toggles: two squares at the right, centred on the footer's middle.
    static constexpr double toggle_half = 16.0;

    // Inbox: the rows of conversations and the lines in them.
    double inbox_first_group = 68.0;
    double group_rows = 22.0;  // from a workspace's name to its first row
    double inbox_row_height = 36.0;
    double inbox_row_pitch = 38.0;
    double group_gap = 8.0;   // from the row that would follow the last to the next name
    double inbox_line = 9.0;  // the name's and the badge's top in a row

    // Workspace mode: the header, the add-category button, the first row and the categories.
    double header_rule = 52.0;
    double add_category_top = 58.0;
    double add_category_bottom = 80.0;
    double first_row = 90.0;
    double category_height = 26.0;
    double category_target = 24.0;
    double category_gap = 6.0;

    // The self footer and its middle line, measured up from the window's bottom.
    double footer_height = 56.0;
    double footer_middle = 28.0;

    static RailSidebarMetrics at(double line_scale) {
        const double g = line_scale;
        RailSidebarMetrics m;
        m.inbox_first_group = 68.0 * g;
        m.group_rows = 22.0 * g;
        m.inbox_row_height = 36.0 * g;
        m.inbox_row_pitch = 38.0 * g;
        m.group_gap = 8.0 * g;
        m.inbox_line = 9.0 * g;
        m.header_rule = 52.0 * g;
        m.add_category_top = 58.0 * g;
        m.add_category_bottom = 80.0 * g;
        m.first_row = 90.0 * g;
        m.category_height = 26.0 * g;
        m.category_target = 24.0 * g;
        m.category_gap = 6.0 * g;
        m.footer_height = 56.0 * g;
        m.footer_middle = 28.0 * g;
        return m;
    }
};

}  // namespace chat
