// The sizes of attachment cards, channel rows and the rename field, in logical
// pixels: what is measured, painted and clicked is placed with the same numbers. Fixed sizes are
// constants; the sizes that grow with the text are filled in once from the text scale s (some
// only up to a limit, the rows by the line scale max(s, 1)).
#pragma once

#include <algorithm>

namespace chat {

struct CardsMetrics {
    // Attachment cards: the corner of picture and locked cards, and of file cards.
    static constexpr double card_radius = 12.0;
    static constexpr double file_radius = 10.0;

    // Channel rows inside their column: the row's inset on both sides, the glyph's left, the
    // room kept right of the name, and a voice channel's participants below it (avatar centre,
    // name and the mute mark from the column's right).
    static constexpr double row_inset = 8.0;
    static constexpr double glyph_left = 10.0;
    static constexpr double name_right = 48.0;
    static constexpr double participant_x = 47.0;
    static constexpr double participant_text_x = 64.0;
    static constexpr double participant_mark_right = 26.0;

    // Cards, by s: the caption strip and its text's top above the card's bottom, the detail line
    // below a picture.
    double caption_height = 30.0;
    double caption_text = 22.0;
    double detail_gap = 4.0;
    double file_tile_inset = 11.0;  // the file card's tile from its top and bottom
    // Up to s = 1.2: the caption's inset and the file card's tile and text columns.
    double caption_inset = 12.0;
    double file_tile_left = 10.0;
    double file_tile_right = 46.0;
    double file_text_left = 56.0;

    // Channel rows, by the line scale g: the row, the step to the next and to each participant,
    // and the line of the glyph and name in the row.
    double row_height = 32.0;
    double row_pitch = 34.0;
    double participant_pitch = 26.0;
    double row_line = 8.0;
    // The rename field's box and the input inside it.
    double rename_box = 19.0;
    double rename_input = 16.0;

    static CardsMetrics at(double s) {
        const double s12 = std::min(s, 1.2);
        const double g = s > 1.0 ? s : 1.0;
        CardsMetrics m;
        m.caption_height = 30.0 * s;
        m.caption_text = 22.0 * s;
        m.detail_gap = 4.0 * s;
        m.file_tile_inset = 11.0 * s;
        m.caption_inset = 12.0 * s12;
        m.file_tile_left = 10.0 * s12;
        m.file_tile_right = 46.0 * s12;
        m.file_text_left = 56.0 * s12;
        m.row_height = 32.0 * g;
        m.row_pitch = 34.0 * g;
        m.participant_pitch = 26.0 * g;
        m.row_line = 8.0 * g;
        m.rename_box = 19.0 * g;
        m.rename_input = 16.0 * g;
        return m;
    }
};

}  // namespace chat
