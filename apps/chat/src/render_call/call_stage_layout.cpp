/*
 * Computes the call stage's rectangles from a window rectangle and a text scale: the stage between
 * the title band and the control panel, the tiles inside it, and the rows of control buttons.
 * layout_call_tiles either splits the stage into a shared screen above a strip of equal tiles, or
 * tries every column count and keeps the grid whose cells have the best proportions.
 * layout_call_controls wraps the labels greedily into centred rows inside a panel at the window's
 * bottom. Nothing is kept between calls, and call_stage_rect takes the panel's top, so the
 * controls are measured before the stage.
 */
#include "render_call/call_stage_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chat {

using welm_ui::Rect;

Rect call_stage_rect(const Rect& w, double s, double control_panel_top) {
    const double width = w.width();
    // The side gutter is 5% of the width held to 16..40, grown with the scale up to 1.3 but never
    // past 12% of the width; for a 1280-wide window at scale 1, 64 is held to 40 and 153.6 does
    // not bind, so the gutter is 40.
    const double g = std::min(std::min(s, 1.3) * std::clamp(0.05 * width, 16.0, 40.0), 0.12 * width);
    const double top = w.top + 72.0 * s;
    // The bottom stays at least one unit below the top, so a panel that reaches up into the title
    // band still leaves a stage of positive height.
    return {w.left + g, top, w.right - g, std::max(control_panel_top - 14.0, top + 1.0)};
}

CallLayout layout_call_tiles(const Rect& stage, std::size_t count, bool screen_shared) {
    // A count of 0 is laid out as one tile, so the results always hold at least one rectangle
    // whenever the stage is big enough.
    const double n = static_cast<double>(std::max<std::size_t>(count, 1));
    const std::size_t tiles = std::max<std::size_t>(count, 1);
    const double W = stage.width();
    const double H = stage.height();
    if (screen_shared) {
        CallScreenShareLayout layout;
        // The strip takes 24% of the height held to 88..190, yet at most 40% of it; for a stage
        // 428 high that is 102.7, under the cap of 171.2.
        const double h0 = std::min(std::clamp(0.24 * H, 88.0, 190.0), 0.4 * H);
        const double b = std::max(stage.bottom - h0 - 14.0, stage.top + 1.0);
        layout.screen = {stage.left, stage.top, stage.right, b};
        const double t = b + 14.0;
        const double h = stage.bottom - t;
        // A stage too thin for a strip returns the screen alone with an empty strip.
        if (W <= 1.0 || h <= 1.0) return layout;
        // Each tile gets an equal share of the width less the 12-unit gaps, but is never wider
        // than 1.5 times the strip height. The row is then centred, so narrow tiles leave equal
        // margins on both sides.
        const double tw = std::min(std::max((W - 12.0 * (n - 1.0)) / n, 1.0), 1.5 * h);
        const double left = stage.left + (W - (12.0 * (n - 1.0) + tw * n)) / 2.0;
        for (std::size_t i = 0; i < tiles; ++i) {
            const double x = left + static_cast<double>(i) * (tw + 12.0);
            layout.strip.push_back({x, t, x + tw, t + h});
        }
        return layout;
    }
    CallGridLayout layout;
    if (W <= 1.0 || H <= 1.0) return layout;
    // The grid gap is 5% of the shorter side, held to 6..16.
    const double g = std::clamp(0.05 * std::min(W, H), 6.0, 16.0);
    std::size_t best_columns = 1;
    double best_score = -std::numeric_limits<double>::infinity();
    // Every column count from 1 to the tile count is scored. The score is the cell width, capped
    // at 1.6 times its height, then scaled down when the aspect ratio falls outside 0.85..2.4. The
    // test's stage of 720x428 with 2 tiles and gap 16 gives 329.6 * 0.687 = 226 for one column and
    // 352 * 0.967 = 340 for two, so two columns win. The strict comparison keeps the fewer columns
    // on a tie, and if no count yields positive cells, one column is used.
    for (std::size_t c = 1; c <= tiles; ++c) {
        const double cols = static_cast<double>(c);
        const double rows = std::ceil(n / cols);
        const double cw = (W - g * (cols - 1.0)) / cols;
        const double ch = (H - g * (rows - 1.0)) / rows;
        if (!(cw > 0.0 && ch > 0.0)) continue;
        const double a = cw / ch;
        const double f = a > 2.4 ? 2.4 / a : (a < 0.85 ? a / 0.85 : 1.0);
        const double score = std::min(cw, 1.6 * ch) * f;
        if (score > best_score) {
            best_score = score;
            best_columns = c;
        }
    }
    const std::size_t c = best_columns;
    const std::size_t r = (tiles + c - 1) / c;
    const double cols = static_cast<double>(c);
    const double rows = static_cast<double>(r);
    const double cw = (W - g * (cols - 1.0)) / cols;
    const double ch = (H - g * (rows - 1.0)) / rows;
    for (std::size_t i = 0; i < tiles; ++i) {
        const std::size_t row = i / c;
        const std::size_t column = i % c;
        // k is the number of tiles in this tile's row: c for full rows, and the remainder for the
        // last row, which is then centred on its own. With 5 tiles in 3 columns, the second row
        // holds 2 tiles.
        const double k = static_cast<double>(row == r - 1 ? tiles - c * (r - 1) : c);
        const double x = stage.left + (W - (cw * k + g * (k - 1.0))) / 2.0 + static_cast<double>(column) * (cw + g);
        const double y = stage.top + static_cast<double>(row) * (ch + g);
        layout.tiles.push_back({x, y, x + cw, y + ch});
    }
    return layout;
}

CallControlsGeometry layout_call_controls(const Rect& w, double s,
                                          const std::vector<std::string_view>& labels) {
    CallControlsGeometry result;
    result.buttons.resize(labels.size());
    // The button height and the gap and padding grow with the scale, each up to its own cap, so a
    // large text scale widens labels more than it grows the chrome.
    const double height = std::min(s, 1.5) * 44.0;
    const double m = std::min(s, 1.35) * 8.0;
    const double p = std::min(s, 1.35) * 12.0;
    // The usable width leaves a 24-unit side margin (scaled up to 1.25) but never drops below 120.
    const double available = std::max(w.width() - 2.0 * 24.0 * std::min(s, 1.25), 120.0);

    // Rows as index ranges with their widths (the labels are ASCII: one byte a character).
    struct Row {
        std::size_t first = 0;
        std::size_t end = 0;
        double width = 0.0;
    };
    std::vector<double> widths;
    for (const std::string_view label : labels)
        widths.push_back((static_cast<double>(label.size()) * 8.0 + 26.0) * s);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // A row is closed only once it holds a button, so a label wider than the available width
        // still gets a row of its own.
        if (!rows.empty() && rows.back().end > rows.back().first && rows.back().width + m + widths[i] > available) {
            rows.push_back({i, i, 0.0});
        }
        if (rows.empty()) rows.push_back({i, i, 0.0});
        Row& row = rows.back();
        row.width += (row.end > row.first ? m : 0.0) + widths[i];
        row.end = i + 1;
    }
    double u = 0.0;
    for (const Row& row : rows) u = std::max(u, row.width);
    const double j = static_cast<double>(rows.size());
    const double cx = (w.left + w.right) / 2.0;
    const double bottom = w.bottom - 18.0;
    // The panel spans the widest row plus padding and stacks the rows with gaps between them, its
    // bottom 18 above the window's. Labels "Mute" and "Leave" at scale 1 measure 58 and 66, so
    // they share one row 132 wide; the panel is then 156 wide and 68 high.
    result.panel = {cx - u / 2.0 - p, bottom - (2.0 * p + j * height + (j - 1.0) * m), cx + u / 2.0 + p, bottom};
    double y = result.panel.top + p;
    for (const Row& row : rows) {
        double x = cx - row.width / 2.0;
        for (std::size_t i = row.first; i < row.end; ++i) {
            result.buttons[i] = {x, y, x + widths[i], y + height};
            x += widths[i] + m;
        }
        y += height + m;
    }
    return result;
}

}  // namespace chat
