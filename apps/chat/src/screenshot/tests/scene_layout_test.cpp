// The window as the screenshot scenes show it at 1280 x 800, 800 x 600 and 480 x 800 and at
// text scale 1.5: lines of text keep apart, text stays inside its shapes and reads on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/rail_sidebar.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "paint/colors.h"
#include "screenshot/tests/scene_probe.h"

namespace chat {
namespace {

using testing::best_contrast;
using testing::columns_off;
using testing::ink_columns;
using testing::ink_rows;
using testing::render_scene;
using testing::RenderedScene;
using welm_ui::Color;
using welm_ui::Rect;

// Scans the frame's hit targets in the order they were recorded and gives the rect of the first
// one equal to `target`; none when the frame recorded no such target.
std::optional<Rect> target_rect(const ChatApp& app, const UiTarget& target) {
    for (const HitTarget& hit : app.popups.hit_targets) {
        if (hit.target == target) return hit.rect;
    }
    return std::nullopt;
}

// Only a channel of the selected workspace matches, so a channel of the same name in another
// workspace is passed over; the first match wins when names repeat.
const Channel* channel_named(const ChatApp& app, std::string_view name) {
    for (const Channel& c : app.view.channels) {
        if (c.name == name && c.workspace == app.selection.selected_workspace) return &c;
    }
    return nullptr;
}

// The sidebar begins where the rail ends: the flap's x plus the rail's width. The probe regions
// below are measured from this edge, so they follow the sidebar when the flap moves.
double sidebar_left(const ChatApp& app) {
    return left_flap_x(app.layout) + kRailWidth;
}

// Down column `x` from `top`: the first row within 4 of `colour`; `bottom` when none is.
int first_row_of(const welm_ui::OffscreenRenderer& out, int x, int top, int bottom, Color colour) {
    // Stops at the first matching row. When no row before `bottom` matches, the loop runs out and
    // `bottom` itself comes back; for example, top 10 and bottom 600 with no match give 600.
    int y = top;
    while (y < bottom && !testing::near(testing::pixel(out, x, y), testing::rgb_of(colour), 4)) ++y;
    return y;
}

// Down column `x` from `top`: the last row of the first run of rows within 4 of `colour`;
// `top` when there is none before `bottom`.
int end_of_first_run(const welm_ui::OffscreenRenderer& out, int x, int top, int bottom,
                     Color colour) {
    // `bottom` from first_row_of means no row matched, so `top` is given back as the "none" answer
    // rather than a row of the colour.
    int y = first_row_of(out, x, top, bottom, colour);
    if (y == bottom) return top;
    // Extends the run while the next row still matches; for example, rows 100 to 104 in the colour
    // followed by 105 not in it give 104.
    while (y + 1 < bottom &&
           testing::near(testing::pixel(out, x, y + 1), testing::rgb_of(colour), 4))
        ++y;
    return y;
}

// Counts the separate runs of ink rows in each region against its background. Two lines that
// touch, such as a descender reaching the line below, merge into one run, so the count comes out
// short of `lines`.
TEST(SceneText, LinesOfTextKeepApart) {
    // Each region is of one background colour and picks columns where the lines hold no
    // descenders or emoji (which reach into the line below even at text scale 1).
    struct Case {
        const char* name;
        const char* scene;
        int width, height;
        float scale;
        std::function<void(ChatApp&)> prepare;  // changes the view before the frame that is probed
        // Takes the rendered pixels as well as the app, so a region can be placed by finding a
        // drawn shape's colour (as `starter` and `below_monitor` do).
        std::function<Rect(const ChatApp&, const welm_ui::OffscreenRenderer&)> region;
        // The colour taken as empty space in the region; every other pixel counts as ink.
        std::function<Color(const welm_ui::Theme&)> background;
        // How many separate runs of ink rows the region must hold.
        std::size_t lines;
    };
    // "Pe" of the title over "6" of "6 people · …".
    const auto people_header = [](const ChatApp& app, const welm_ui::OffscreenRenderer&) {
        // A strip 12 × g wide starting 16 inside the panel's left edge, down to one row above the
        // 52 × g header band's end; at g = 1.5 that is 18 wide and 77 high.
        const Rect p = right_panel_rect(app);
        const double g = line_scale(app.layout);
        return Rect{p.left + 16.0, p.top, p.left + 16.0 + 12.0 * g, p.top + 52.0 * g - 1.0};
    };
    // Names over statuses, right of the status line's 🔊.
    const auto people_rows = [](const ChatApp& app, const welm_ui::OffscreenRenderer&) {
        const Rect p = right_panel_rect(app);
        const double g = line_scale(app.layout);
        // Starts 2 below the header band and 60 + 16 × g right of the panel's edge, and stops 50
        // short of its right edge; at g = 1 the left is the panel's left + 76.
        return Rect{p.left + 60.0 + 16.0 * g, p.top + 52.0 * g + 2.0, p.right - 50.0, p.bottom};
    };
    const auto panel = [](const welm_ui::Theme& t) { return t.panel_surface; };
    const auto footer = [](const ChatApp& app, const welm_ui::OffscreenRenderer&) {
        const double sx = sidebar_left(app);
        const double bottom = app.layout.window_rect.bottom;
        // The footer band is the last 56 × g of the window, starting 2 rows in; at 800 high and g
        // = 1 it runs from 746 to 800, between 50 and 160 right of the sidebar's edge.
        return Rect{sx + 50.0, bottom - 56.0 * line_scale(app.layout) + 2.0, sx + 160.0, bottom};
    };
    const auto rail = [](const welm_ui::Theme& t) { return t.rail_surface; };
    // "In" of "Inbox" over "Co" of "Conversations across …".
    const auto inbox_header = [](const ChatApp& app, const welm_ui::OffscreenRenderer&) {
        const double sx = sidebar_left(app);
        // From the window's top down to the 56 × g header height, 12 × g wide, starting 16 inside
        // the sidebar.
        return Rect{sx + 16.0, 0.0, sx + 16.0 + 12.0 * line_scale(app.layout), 56.0 * line_scale(app.layout)};
    };
    // The middle of the title and of the hint, below the circle (60 across) with the "#".
    const welm_ui::Theme dark = welm_ui::Theme::dark();
    const auto starter = [&dark](const ChatApp& app, const welm_ui::OffscreenRenderer& out) {
        // The horizontal middle of the content column, through the circle, title and hint.
        const double c = (content_left(app.layout) + content_right(app.layout)) / 2.0;
        // The search starts 2 rows below 60 × text scale, so it begins past the top bar's height.
        const int top = static_cast<int>(60.0 * app.layout.text_scale) + 2;
        // The circle's first row in the lifted colour, searched no lower than row 600; the region
        // starts 62 below it, 2 past the 60-across circle, and stops 130 above the window's
        // bottom.
        const int circle =
            first_row_of(out, static_cast<int>(c), top, 600, welm_ui::Colors::lift(dark, 0.35));
        return Rect{c - 3.0, circle + 62.0, c + 3.0, app.layout.window_rect.bottom - 130.0};
    };
    const auto window = [](const welm_ui::Theme& t) { return t.window_background; };
    // The two lines under the placeholder's monitor, inside its card, a little left of their
    // middle ("sh|aring" over "|the call").
    const auto below_monitor = [&dark](const ChatApp& app, const welm_ui::OffscreenRenderer& out) {
        // std::get throws std::bad_variant_access unless the call lays out as a screen share, so
        // this region only suits the "share" scene.
        const Rect screen = std::get<CallScreenShareLayout>(layout_call_tiles(app)).screen;
        // 14% of the screen's shorter side, at most 90; a 600 × 400 screen gives 56, an 800 × 700
        // one gives 90 rather than 98.
        const double inset = std::min(0.14 * std::min(screen.width(), screen.height()), 90.0);
        const double cx = (screen.left + screen.right) / 2.0;
        // The last row of the monitor's accent-coloured screen down the middle column, starting 2
        // rows below the inset.
        const int monitor =
            end_of_first_run(out, static_cast<int>(cx), static_cast<int>(screen.top + inset) + 2,
                             static_cast<int>(screen.bottom), dark.accent);
        // Below the monitor's screen come its neck and foot, in the placeholder colour.
        const int foot = end_of_first_run(out, static_cast<int>(cx), monitor + 1,
                                          static_cast<int>(screen.bottom), dark.placeholder);
        // A 6-wide column 34 to 40 left of the middle, from 2 below the monitor's foot down to 2
        // above the bottom inset.
        return Rect{cx - 40.0, foot + 2.0, cx - 34.0, screen.bottom - inset - 2.0};
    };
    // The card is the theme lifted by 0.35, the same lift `starter` looks for in its circle.
    const auto card = [](const welm_ui::Theme& t) { return welm_ui::Colors::lift(t, 0.35); };
    // Switches to the inbox after the frame is painted; the loop redraws so the pixels show the
    // inbox header.
    const auto inbox = [](ChatApp& app) { app.selection.inbox_mode = true; };
    const Case cases[] = {
        {"people header", "people", 1280, 800, 1.0f, nullptr, people_header, panel, 2},
        {"people header", "people", 1280, 800, 1.5f, nullptr, people_header, panel, 2},
        {"people rows", "people", 1280, 800, 1.0f, nullptr, people_rows, panel, 12},
        {"people rows", "people", 1280, 800, 1.5f, nullptr, people_rows, panel, 12},
        {"people rows", "people", 800, 600, 1.5f, nullptr, people_rows, panel, 12},
        {"self footer", "people", 1280, 800, 1.0f, nullptr, footer, rail, 2},
        {"self footer", "people", 1280, 800, 1.5f, nullptr, footer, rail, 2},
        {"inbox header", "people", 1280, 800, 1.0f, inbox, inbox_header, panel, 2},
        {"inbox header", "people", 1280, 800, 1.5f, inbox, inbox_header, panel, 2},
        {"starter", "starter", 1280, 800, 1.0f, nullptr, starter, window, 2},
        {"starter", "starter", 1280, 800, 1.5f, nullptr, starter, window, 2},
        {"share placeholder", "share", 1280, 800, 1.0f, nullptr, below_monitor, card, 2},
        {"share placeholder", "share", 1280, 800, 1.5f, nullptr, below_monitor, card, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.name) + " " + c.scene + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                     std::to_string(c.scale));
        RenderedScene shot = render_scene(c.scene, c.width, c.height, c.scale);
        // Any change to the app is followed by a redraw, because the probed pixels come from the
        // renderer, not from the app's fields.
        if (c.prepare) {
            c.prepare(shot.app);
            shot.redraw();
        }
        const auto runs =
            ink_rows(*shot.pixels, c.region(shot.app, *shot.pixels), c.background(shot.theme));
        EXPECT_EQ(runs.size(), c.lines);
    }
}

// Two 8-wide bands along the list's sides, from just under the top band to 130 above the window's
// bottom, must hold no ink rows: any glyph of the starter's texts there came within 8 of the
// list's edge.
TEST(SceneText, StarterHintStaysInsideTheList) {
    for (const auto& [width, scale] :
         {std::pair{480, 1.5f}, std::pair{480, 1.0f}, std::pair{800, 1.5f}}) {
        SCOPED_TRACE(std::to_string(width) + " x" + std::to_string(scale));
        RenderedScene shot = render_scene("starter", width, 800, scale);
        const double left = content_left(shot.app.layout);
        const double right = content_right(shot.app.layout);
        // Uses the same 60 × scale + 2 top as the `starter` region of LinesOfTextKeepApart.
        const double top = 60.0 * scale + 2.0;
        const double bottom = shot.app.layout.window_rect.bottom - 130.0;
        // Nothing of the texts within 8 of the list's sides.
        for (const Rect edge :
             {Rect{left, top, left + 8.0, bottom}, Rect{right - 8.0, top, right, bottom}}) {
            EXPECT_TRUE(ink_rows(*shot.pixels, edge, shot.theme.window_background).empty());
        }
    }
}

TEST(SceneText, StripCaptionsAndBadgesKeepToTheirTiles) {
    for (const auto& [width, height, scale] :
         {std::tuple{1280, 800, 1.0f}, std::tuple{1280, 800, 1.5f}, std::tuple{800, 600, 1.5f},
          std::tuple{480, 800, 1.5f}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " x" +
                     std::to_string(scale));
        RenderedScene shot = render_scene("share", width, height, scale);
        const std::vector<Rect> strip =
            std::get<CallScreenShareLayout>(layout_call_tiles(shot.app)).strip;
        // The share layout must give four strip tiles; the loops below index the strip by that
        // count.
        ASSERT_EQ(strip.size(), 4u);
        // The remote tiles' captions are found as the pixels that change when "No video" and
        // "Camera off" trade places.
        RenderedScene flipped = render_scene("share", width, height, scale);
        for (auto& [channel, members] : flipped.app.view.voice_members) {
            for (CallParticipant& member : members) member.audio_only = !member.audio_only;
        }
        flipped.redraw();
        for (std::size_t i = 0; i < strip.size(); ++i) {
            const Rect& tile = strip[i];
            if (i > 0) {
                // The caption ends above the name badge (30 high at the tile's bottom).
                const auto caption = testing::changed_rows(*shot.pixels, *flipped.pixels, tile);
                ASSERT_GE(caption.first, 0) << i;
                EXPECT_LT(caption.second, tile.bottom - 30.0) << i;
            }
            // The badge's text stays inside the tile: nothing of it in the gap to the next one.
            if (i + 1 < strip.size()) {
                // The gap between this tile and the next, from 1 past its right edge to 1 before
                // the next's left, over the badge's rows: 30 to 8 above the tile's bottom.
                const Rect gap{tile.right + 1.0, tile.bottom - 30.0, strip[i + 1].left - 1.0,
                               tile.bottom - 8.0};
                // Looks for columns of the badge's white or danger text, with tolerance 60; a
                // first of -1 means none.
                EXPECT_EQ(
                    ink_columns(*shot.pixels, gap, {Color::white(), shot.theme.danger}, 60).first,
                    -1)
                    << i;
            }
        }
    }
}

TEST(SceneText, SidebarGlyphsAndNamesKeepApart) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        RenderedScene shot = render_scene("people", 1280, 800, scale);
        const ChatApp& app = shot.app;
        const welm_ui::Theme& theme = shot.theme;
        const Channel* huddle = channel_named(app, "Design Huddle");
        const Channel* standup = channel_named(app, "Daily Standup");
        ASSERT_NE(huddle, nullptr);
        ASSERT_NE(standup, nullptr);
        // The rows come from the frame's hit targets, so they sit where the sidebar laid them out
        // at this scale.
        const Rect huddle_row = *target_rect(app, UiTarget::VoiceChannel{huddle->id});
        const Rect standup_row = *target_rect(app, UiTarget::VoiceChannel{standup->id});

        // The speaking member's ring (online colour) and name (primary text) below the row.
        const double sx = sidebar_left(app);
        // The member line right under the huddle row, 26 × scale high, from the sidebar's edge to
        // 30 short of its width.
        const Rect member{sx, huddle_row.bottom, sx + kSidebarWidth - 30.0,
                          huddle_row.bottom + 26.0 * scale};
        // The rightmost online-coloured column in the first 70 of the member line is the ring's
        // right edge.
        const int ring_right =
            ink_columns(*shot.pixels, Rect{sx, member.top, sx + 70.0, member.bottom},
                        {theme.online})
                .second;
        // The leftmost primary-text column in the whole line is where the name starts.
        const int name_left = ink_columns(*shot.pixels, member, {theme.primary_text}).first;
        ASSERT_GE(ring_right, 0);
        ASSERT_GE(name_left, 0);
        EXPECT_GE(name_left - ring_right, 4);

        // The 🔊 of a voice row ends before its name: the name's pixels are found as those that
        // change when the name is taken away.
        const testing::PixelBox band = testing::pixel_box(*shot.pixels, standup_row);
        // A second render with every voice channel's name emptied, so the row holds only its 🔊.
        RenderedScene without = render_scene("people", 1280, 800, scale);
        for (Channel& c : without.app.view.channels) {
            if (c.kind == ChannelKind::Voice) c.name.clear();
        }
        without.redraw();
        // With no name drawn, the rightmost column that differs from the panel in the row's first
        // 80 is the glyph's right edge.
        const int glyph_right = columns_off(*without.pixels,
                                            Rect{standup_row.left, standup_row.top,
                                                 standup_row.left + 80.0, standup_row.bottom},
                                            theme.panel_surface)
                                    .second;
        // Scans left to right for the first column with any pixel that differs by more than 24
        // between the two renders; that is the name's left edge.
        int first_change = -1;
        for (int x = band.left; x < band.right && first_change < 0; ++x) {
            for (int y = band.top; y < band.bottom; ++y) {
                if (!testing::near(testing::pixel(*shot.pixels, x, y),
                                   testing::pixel(*without.pixels, x, y), 24)) {
                    first_change = x;
                    break;
                }
            }
        }
        ASSERT_GE(glyph_right, 0);
        ASSERT_GE(first_change, 0);
        // At least 3 clear columns between the glyph and the name.
        EXPECT_GE(first_change - glyph_right, 3);
    }
}

TEST(SceneText, SidebarTitleEndsBeforeThePresencePill) {
    for (const auto& [width, height, scale] :
         {std::tuple{1280, 800, 1.0f}, std::tuple{800, 600, 1.0f}, std::tuple{1280, 800, 1.5f}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " x" +
                     std::to_string(scale));
        RenderedScene shot = render_scene("people", width, height, scale);
        const welm_ui::Theme& theme = shot.theme;
        const double sx = sidebar_left(shot.app);
        const double g = line_scale(shot.app.layout);
        // The pill: its fill along a row above its text, ending at sx + 236.
        const Color pill_fill = welm_ui::Colors::lift(theme, 0.72);
        // A row 16 × g + 2 down, taken to run through the pill's fill above its text.
        const int middle = static_cast<int>(16.0 * g + 2.0);
        // Walks left from sx + 228 while the next pixel still matches the pill's fill within 3, so
        // pill_left ends on the pill's first column.
        int pill_left = static_cast<int>(sx + 228.0);
        while (pill_left > sx && testing::near(testing::pixel(*shot.pixels, pill_left - 1, middle),
                                               testing::rgb_of(pill_fill), 3)) {
            --pill_left;
        }
        // Only then the dot and the text: the pill is at least as wide as the dot and a word.
        ASSERT_LT(pill_left, sx + 190.0);
        // No title (primary text) from 2 before the pill on; no pill text past the pill's end.
        const Rect header_band{pill_left - 2.0, 0.0, sx + kSidebarWidth, 52.0 * g};
        EXPECT_EQ(ink_columns(*shot.pixels, header_band, {theme.primary_text}).first, -1);
        // Past the pill's end, no column differs from the panel by more than 6 between 10 × g and
        // 40 × g.
        const Rect after_pill{sx + 236.0, 10.0 * g, sx + kSidebarWidth, 40.0 * g};
        EXPECT_EQ(columns_off(*shot.pixels, after_pill, theme.panel_surface, 6).first, -1);
    }
}

TEST(SceneContrast, TextOnFilledShapesReadsInTheLightAndHighContrastThemes) {
    struct Case {
        const char* name;
        welm_ui::Theme theme;
        const char* scene;
        std::function<void(ChatApp&)> prepare;
        std::function<Rect(const ChatApp&)> region;
        std::function<Color(const ChatApp&, const welm_ui::Theme&)> fill;
    };
    const auto accent = [](const ChatApp&, const welm_ui::Theme& t) { return t.accent; };
    // The palette colour of the context workspace; the accent when no workspace has that id.
    const auto tile_fill = [](const ChatApp& app, const welm_ui::Theme& t) {
        for (const Workspace& w : app.view.workspaces) {
            if (w.id == app.selection.context_workspace)
                return palette_color(t, static_cast<std::uint64_t>(w.color_idx));
        }
        return t.accent;
    };
    // A 24-high band centred on the header's call control, 4 inside its sides, where the "In call"
    // text is drawn.
    const auto in_call_pill = [](const ChatApp& app) {
        const Rect r = *target_rect(app, UiTarget::StartCall{});
        const double m = (r.top + r.bottom) / 2.0;
        return Rect{r.left + 4.0, m - 12.0, r.right - 4.0, m + 12.0};
    };
    // The workspace tile's target less 8 on each side, leaving the initials and their fill.
    const auto workspace_tile = [](const ChatApp& app) {
        const Rect r = *target_rect(app, UiTarget::CurrentContext{});
        return Rect{r.left + 8.0, r.top + 8.0, r.right - 8.0, r.bottom - 8.0};
    };
    // A fixed 15 × 15 square, 45 to 60 right of the flap and 15 to 30 down, taken as the rail's
    // unread badge.
    const auto rail_badge = [](const ChatApp& app) {
        const double x = left_flap_x(app.layout);
        return Rect{x + 45.0, 15.0, x + 60.0, 30.0};
    };
    // A 14 × 14 square 10 to 24 inside the "general" row's right end and 9 to 23 below its top.
    const auto channel_badge = [](const ChatApp& app) {
        const Rect r = *target_rect(app, UiTarget::Channel{channel_named(app, "general")->id});
        return Rect{r.right - 24.0, r.top + 9.0, r.right - 10.0, r.top + 23.0};
    };
    // Builds a prepare step that sets every workspace to palette slot k, so one light-theme case
    // runs for each colour.
    const auto slot = [](std::int64_t k) {
        return [k](ChatApp& app) {
            for (Workspace& w : app.view.workspaces) w.color_idx = k;
        };
    };
    const welm_ui::Theme high = welm_ui::Theme::high_contrast();
    const welm_ui::Theme light = welm_ui::Theme::light();
    const auto danger = [](const ChatApp&, const welm_ui::Theme& t) { return t.danger; };
    std::vector<Case> cases = {
        {"\"In call\" on the accent", high, "collaboration", nullptr, in_call_pill, accent},
        {"workspace initials", high, "collaboration", nullptr, workspace_tile, tile_fill},
        {"rail unread badge", high, "collaboration", nullptr, rail_badge, danger},
        {"channel unread badge", high, "collaboration", nullptr, channel_badge, accent},
    };
    // Slots 0 to 7, each its own case, so a failure names no slot but the trace repeats for each.
    for (std::int64_t k = 0; k < 8; ++k) {
        cases.push_back({"light workspace initials, each palette colour", light, "people", slot(k),
                         workspace_tile, tile_fill});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderedScene shot = render_scene(c.scene, 1280, 800, 1.0f, c.theme);
        if (c.prepare) {
            c.prepare(shot.app);
            shot.redraw();
        }
        // The best contrast of the region's text against its fill must reach 4.5.
        EXPECT_GE(best_contrast(*shot.pixels, c.region(shot.app), c.fill(shot.app, shot.theme)),
                  4.5);
    }
}

TEST(SceneCall, SelfTileShowsTheInitialsOfTheLocalName) {
    for (const char* scene : {"call", "collaboration"}) {
        SCOPED_TRACE(scene);
        RenderedScene shot = render_scene(scene, 1280, 800, 1.0f);
        // The self tile is the primary call area when the call is expanded and the floating
        // surface otherwise.
        const Rect self = shot.app.call.call_view.expanded ? primary_call_rect(shot.app)
                                                      : floating_call_rect(shot.app);
        const testing::PixelBox box = testing::pixel_box(*shot.pixels, self);
        // Pixels kept row by row; the count below walks the box in the same order, so `i` pairs
        // each pixel with its earlier value.
        std::vector<testing::Rgb> before;
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x)
                before.push_back(testing::pixel(*shot.pixels, x, y));
        }
        // The stored initials stay as they are; the tile follows the name, as every other
        // avatar of the local user does.
        for (Person& p : shot.app.view.people) {
            // Only the person's name changes; the stored initials are left as they were.
            if (p.id == shot.app.identity.local_user.id) p.name = "Quinn Ode";
        }
        shot.redraw();
        std::size_t changed = 0;
        std::size_t i = 0;
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                if (!testing::near(before[i++], testing::pixel(*shot.pixels, x, y), 24)) ++changed;
            }
        }
        // More than 20 pixels differing by over 24 shows the tile redrew its initials from the new
        // name.
        EXPECT_GT(changed, 20u);
    }
}

TEST(SceneCall, ReturningSurfaceIsStillOnItsWay) {
    // The width of the call surface's body along its middle row.
    const auto body_width = [](const RenderedScene& shot) {
        // Measures along the frame's middle row, widened by 20 on each side, so the whole body is
        // inside the probe.
        const Rect frame = floating_call_frame_rect(shot.app);
        const double y = (frame.top + frame.bottom) / 2.0;
        const auto span =
            ink_columns(*shot.pixels, Rect{frame.left - 20.0, y, frame.right + 20.0, y + 1.0},
                        {shot.theme.surface}, 2);
        // Inclusive span: columns 100 to 299 give 200.
        return span.second - span.first + 1;
    };
    const RenderedScene returning = render_scene("floating-call-returning", 1280, 800, 1.0f);
    const RenderedScene returned = render_scene("floating-call-returned", 1280, 800, 1.0f);
    // Still on its way, the returning surface is at least 4 narrower than the one that has
    // arrived.
    EXPECT_LE(body_width(returning), body_width(returned) - 4);
    EXPECT_TRUE(returning.app.call.call_view.placement.is_handoff_animating());
    EXPECT_FALSE(returned.app.call.call_view.placement.is_handoff_animating());
}

TEST(SceneMenu, LargerTextWidensTheContextMenuInsideTheWindow) {
    for (const int width : {1280, 480}) {
        SCOPED_TRACE(width);
        RenderedScene shot = render_scene("context", width, 800, 1.5f);
        // At text scale 1.5 the menu must be at least 1.5 times the base width and still lie
        // between 0 and the window's width, at both 1280 and 480.
        const std::optional<Rect> menu = shot.app.popup_rect();
        ASSERT_TRUE(menu.has_value());
        EXPECT_GE(menu->width(), 1.5 * welm_ui::ContextMenu::kWidth);
        EXPECT_GE(menu->left, 0.0);
        EXPECT_LE(menu->right, width);
    }
}

}  // namespace
}  // namespace chat
