/*
 * Tests the call stage's geometry and the labels derived from call state. layout_call_tiles splits
 * a stage into either a grid or a shared screen above a strip, depending on its last argument.
 * call_controls builds the button panel from a window rect, a scale and a CallView.
 * call_tile_entries, screen_sharer_id and the title and subtitle helpers read the call state of a
 * ChatApp. app_in_call builds that state with a 1280 by 800 window, an expanded call view on
 * c_call and the given voice members.
 */
#include <gtest/gtest.h>

#include <variant>

#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/window_layout.h"
#include "render_call/call_stage_layout.h"
#include "welm_ui/context.h"

namespace chat {
namespace {

using welm_ui::Rect;

// Compares each edge within 1e-9, since several edges come from division by three or five. what
// names the case in failure output.
void expect_rect(const Rect& actual, const Rect& expected, const std::string& what) {
    EXPECT_NEAR(actual.left, expected.left, 1e-9) << what;
    EXPECT_NEAR(actual.top, expected.top, 1e-9) << what;
    EXPECT_NEAR(actual.right, expected.right, 1e-9) << what;
    EXPECT_NEAR(actual.bottom, expected.bottom, 1e-9) << what;
}

// A call in "c_call" with the local user "u_me" and the given other participants.
ChatApp app_in_call(std::vector<CallParticipant> participants) {
    ChatApp app = initial_app_state();
    app.identity.local_user = LocalUser{"u_me", "Mira Chen", "MC", 3};
    app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    open_call_view(app.call.call_view, "c_call");
    app.call.call_view.expanded = true;
    // The view model's voice members for the channel are the participants the tiles are built
    // from.
    app.view.voice_members["c_call"] = std::move(participants);
    return app;
}

TEST(CallGrid, ColumnsAndRectangles) {
    const Rect stage{0.0, 0.0, 1200.0, 600.0};
    struct Case {
        std::size_t tiles;
        Rect first;
        Rect last;
    };
    // The expected rects imply a 16 px gap. For two tiles, (1200 − 16) / 2 = 592, with the second
    // starting at 608. For thirteen, five columns of (1200 − 64) / 5 = 227.2 and three rows of 568
    // / 3. The last row of three spans 3 × 227.2 + 32 = 713.6 and starts at (1200 − 713.6) / 2 =
    // 243.2, so its third tile starts at 243.2 + 2 × 243.2 = 729.6.
    const Case cases[] = {
        {1, {0.0, 0.0, 1200.0, 600.0}, {0.0, 0.0, 1200.0, 600.0}},
        {2, {0.0, 0.0, 592.0, 600.0}, {608.0, 0.0, 1200.0, 600.0}},
        {4, {0.0, 0.0, 592.0, 292.0}, {608.0, 308.0, 1200.0, 600.0}},
        // Three columns; the second row of two is centred.
        {5, {0.0, 0.0, 1168.0 / 3.0, 292.0}, {608.0, 308.0, 608.0 + 1168.0 / 3.0, 600.0}},
        // Five columns of three rows; the last row holds three, centred.
        {13, {0.0, 0.0, 227.2, 568.0 / 3.0}, {729.6, 1232.0 / 3.0, 956.8, 600.0}},
    };
    for (const Case& c : cases) {
        // false asks for the grid layout; true, as in the next tests, gives the screen-share
        // layout.
        const CallLayout layout = layout_call_tiles(stage, c.tiles, false);
        const auto* grid = std::get_if<CallGridLayout>(&layout);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->tiles.size(), c.tiles);
        expect_rect(grid->tiles.front(), c.first, std::to_string(c.tiles) + " first");
        EXPECT_NEAR(grid->tiles.back().left, c.last.left, 1e-9) << c.tiles;
        EXPECT_NEAR(grid->tiles.back().right, c.last.right, 1e-9) << c.tiles;
        EXPECT_NEAR(grid->tiles.back().bottom, c.last.bottom, 1e-9) << c.tiles;
    }
}

TEST(CallGrid, StageWithoutRoomHasNoTilesAndTheSelfViewTakesTheStage) {
    // A stage 1 px tall or 1 px wide has no room, so the grid has no tiles.
    for (const Rect& stage : {Rect{0.0, 0.0, 1000.0, 1.0}, Rect{0.0, 0.0, 1.0, 500.0}}) {
        const CallLayout layout = layout_call_tiles(stage, 3, false);
        EXPECT_TRUE(std::get<CallGridLayout>(layout).tiles.empty());
    }
    // A window so short that the stage is 1 px tall: the self view is the stage.
    ChatApp app = app_in_call({});
    app.layout.window_rect = {0.0, 0.0, 1280.0, 150.0};
    const Rect stage = call_stage_rect(app);
    EXPECT_DOUBLE_EQ(stage.height(), 1.0);
    EXPECT_EQ(primary_call_rect(app), stage);
}

TEST(CallGrid, SharedScreenAboveACentredStrip) {
    // The screen ends at 442 and the strip's tiles are 144 tall from 456. Three 216-wide tiles
    // with 12 px gaps span 672, and centring gives (1200 − 672) / 2 = 264 as the first left edge.
    const CallLayout layout = layout_call_tiles(Rect{0.0, 0.0, 1200.0, 600.0}, 3, true);
    const auto& share = std::get<CallScreenShareLayout>(layout);
    expect_rect(share.screen, {0.0, 0.0, 1200.0, 442.0}, "screen");
    ASSERT_EQ(share.strip.size(), 3u);
    expect_rect(share.strip[0], {264.0, 456.0, 480.0, 600.0}, "strip 0");
    expect_rect(share.strip[2], {720.0, 456.0, 936.0, 600.0}, "strip 2");
    // No room for a strip.
    const CallLayout flat = layout_call_tiles(Rect{0.0, 0.0, 1200.0, 10.0}, 3, true);
    EXPECT_TRUE(std::get<CallScreenShareLayout>(flat).strip.empty());
}

TEST(CallTiles, LocalUserFirstThenOthersInViewModelOrder) {
    ChatApp app = app_in_call({{"u_ann", "", true, false, false, false, false},
                               {"u_me", "", true, false, false, false, false},
                               {"u_bob", "", true, true, false, true, true}});
    app.call.call_view.muted = true;
    app.call.call_view.camera_off = true;
    const std::vector<CallTile> tiles = call_tile_entries(app);
    // u_me appears both as the local user and among the participants, yet yields one tile, not
    // two.
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0], (CallTile{"u_me", false, true, true, false}));
    EXPECT_EQ(tiles[1], (CallTile{"u_ann", true, false, false, false}));
    // Talking while muted is not speaking.
    EXPECT_EQ(tiles[2], (CallTile{"u_bob", false, true, true, true}));
    EXPECT_EQ(call_tile_count(app), 3u);

    // The sharer is the first other participant that shares, unless the local user does.
    EXPECT_EQ(screen_sharer_id(app), "u_bob");
    EXPECT_EQ(call_stage_subtitle(app), "3 in the call \xC2\xB7 Someone (u_bo) is sharing a screen");
    app.call.call_view.sharing_screen = true;
    // The local user's own share takes precedence over any other participant's.
    EXPECT_EQ(screen_sharer_id(app), "u_me");
    EXPECT_EQ(call_stage_subtitle(app), "3 in the call \xC2\xB7 You are sharing a screen");
    EXPECT_TRUE(std::holds_alternative<CallScreenShareLayout>(layout_call_tiles(app)));

    // A channel missing from the view model is titled "Call".
    EXPECT_EQ(call_stage_title(app), "Call");
    Channel channel;
    channel.id = "c_call";
    channel.name = "Design Huddle";
    app.view.channels.push_back(channel);
    EXPECT_EQ(call_stage_title(app), "Design Huddle");
}

TEST(CallControls, SixControlsInOneRowWithTheirTargets) {
    CallView view;
    view.muted = true;
    view.sharing_screen = true;
    // The last argument false, in the next test, disables every control except Collapse and Leave.
    const CallControls controls = call_controls(Rect{0.0, 0.0, 1280.0, 800.0}, 1.0, view, true);
    // The 572-wide row plus 12 px padding on each side gives 596, centred at (1280 − 596) / 2 =
    // 342. The height is a 44 px button plus padding, from 714 to 782.
    expect_rect(controls.panel, {342.0, 714.0, 938.0, 782.0}, "panel");
    ASSERT_EQ(controls.controls.size(), 6u);
    const char* labels[] = {"Unmute", "Deafen", "Audio only", "Stop sharing", "Collapse", "Leave"};
    const UiTarget targets[] = {UiTargets::CallMute{},        UiTargets::CallDeafen{}, UiTargets::CallAudioOnly{},
                                UiTargets::CallShareScreen{}, UiTargets::CallExpand{}, UiTargets::CallLeave{}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(controls.controls[i].label, labels[i]);
        EXPECT_EQ(controls.controls[i].target, targets[i]);
        EXPECT_TRUE(controls.controls[i].enabled);
    }
    EXPECT_TRUE(controls.controls[0].active);
    EXPECT_FALSE(controls.controls[1].active);
    EXPECT_TRUE(controls.controls[3].active);  // sharing
    EXPECT_TRUE(controls.controls[5].danger);
    // "Unmute" is 6 × 8 + 26 wide, at the left edge of the centred 572-wide row.
    expect_rect(controls.controls[0].rect, {354.0, 726.0, 428.0, 770.0}, "first button");
    EXPECT_EQ(call_controls(Rect{0.0, 0.0, 1280.0, 800.0}, 1.0, CallView{}, true).controls[3].label, "Share screen");

    // The stage ends 14 above the panel.
    ChatApp app = app_in_call({});
    // The stage runs from 40 to 1240 across, and its bottom at 700 is the panel's top at 714 minus
    // 14.
    expect_rect(call_stage_rect(app), {40.0, 72.0, 1240.0, 700.0}, "stage");
}

TEST(CallControls, NarrowWindowWrapsAndWithoutWritingOnlyCollapseAndLeaveWork) {
    const CallControls controls = call_controls(Rect{0.0, 0.0, 400.0, 800.0}, 1.0, CallView{}, false);
    // Rows [Mute Deafen Audio-only] and [Share-screen Collapse Leave] (294 wide); the panel grows
    // upwards.
    expect_rect(controls.panel, {41.0, 662.0, 359.0, 782.0}, "panel");
    expect_rect(controls.controls[5].rect, {281.0, 726.0, 347.0, 770.0}, "Leave");
    EXPECT_FALSE(controls.controls[0].enabled || controls.controls[1].enabled || controls.controls[2].enabled ||
                 controls.controls[3].enabled);
    EXPECT_TRUE(controls.controls[4].enabled && controls.controls[5].enabled);
}

}  // namespace
}  // namespace chat
