/*
 * Tests drawing one frame of the chat app, along with the pieces the frame is built from. The
 * Frame helper sets the theme and window rect, clears the scene and calls draw_frame. The tests
 * then read back the layout flags and the hit targets that frame registered in app.popups, or
 * render the recorded scene offscreen and sample its pixels. Later tests cover sidebar ordering
 * and scrolling, image-source permission, attachment labels, Transition timing, the tooltip delay
 * and the ImageStore's demo pictures. No state is shared between tests; each builds the app,
 * document or store it needs.
 */
#include "app/chat_app.h"
#include "app/frame.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/cards.h"
#include "app/image_store.h"
#include "app/rail_sidebar.h"
#include "app/tests/app_test_support.h"
#include "app/tooltip_host.h"
#include "app/transition.h"
#include "app/view_model.h"
#include "attachments/images.h"
#include "doc/structure.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using welm_ui::Rect;

// Draws one frame of `app` at `width` x `height` into a recording scene and hands the scene back.
struct Frame {
    // Built once, with an empty presence context, a permissive permission context and a text
    // renderer, then reused by every draw of the same Frame; only its theme is reset per draw.
    welm_ui::State state{welm_ui::PresenceCtx::empty(), welm_ui::PermissionContext::permissive(),
                         welm_ui::TextRenderer()};
    // Replaced before each draw, so after draw it holds only the latest frame's recording, which
    // the offscreen render test reads back.
    welm_ui::Scene scene;
    welm_ui::DrawContext context;

    // text_scale is folded into the dark theme before drawing; the breakpoint cases expect the
    // layout to copy it into app.layout.text_scale.
    void draw(ChatApp& app, double width, double height, float text_scale = 1.0f) {
        state.set_theme(welm_ui::Theme::dark().with_text_scale(text_scale));
        // The test, not the app, sets the window size here, so width and height are the values the
        // narrow and compact breakpoints are judged against.
        app.layout.window_rect = Rect{0, 0, width, height};
        scene = welm_ui::Scene();
        welm_ui::Painter painter = state.painter(scene, welm_ui::Transform::identity(), context);
        draw_frame(app, state, painter);
    }
};

// The screenshot world: the demo data with its default selection.
ChatApp demo_app(automerge_doc::Document& doc) {
    // sync(doc) pulls the document's channels and messages into the screenshot state before any
    // frame is drawn.
    ChatApp app = new_shot_app_state();
    app.sync(doc);
    return app;
}

// Compares whole UiTarget values, so a target with a different payload (another channel id, say)
// does not count as a match.
bool has_target(const ChatApp& app, const UiTarget& target) {
    return std::any_of(app.popups.hit_targets.begin(), app.popups.hit_targets.end(),
                       [&](const HitTarget& hit) { return hit.target == target; });
}

// The pointer points into app.popups.hit_targets, which each draw rebuilds, so callers copy what
// they need (as with the resting rect below) before drawing again.
const HitTarget* find_target(const ChatApp& app, const UiTarget& target) {
    for (const HitTarget& hit : app.popups.hit_targets) {
        if (hit.target == target) return &hit;
    }
    return nullptr;
}

TEST(Frame, BreakpointsFollowTheEffectiveWidth) {
    struct Case {
        double width;
        float scale;
        bool narrow;
        bool compact;
    };
    // A text scale above one shrinks the width the breakpoints see: 1600 at 2.0 counts as 800,
    // which is at or above 760 so not narrow, but under 1040 so compact; 1500 at 2.0 counts as 750
    // and is narrow. A scale below one does not widen it: 759 at 0.5 stays narrow and 1039 stays
    // compact.
    const Case cases[] = {
        {759.9, 1.0f, true, true}, {760.0, 1.0f, false, true},  {1040.0, 1.0f, false, false},
        {1600.0, 2.0f, false, true}, {1500.0, 2.0f, true, true}, {759.0, 0.5f, true, true},
        {1039.0, 0.5f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ChatApp app = initial_app_state();
        Frame frame;
        frame.draw(app, c.width, 800, c.scale);
        EXPECT_EQ(app.layout.narrow, c.narrow);
        EXPECT_EQ(app.layout.compact, c.compact);
        EXPECT_FLOAT_EQ(app.layout.text_scale, c.scale);
    }

    // Before the first layout the flags stay, but the frame is still drawn and its targets rebuilt.
    ChatApp app = initial_app_state();
    app.layout.narrow = true;
    app.layout.compact = true;
    app.popups.hit_targets.push_back(HitTarget{Rect{0, 0, 5, 5}, UiTarget::AttachPick{"stale"}});
    Frame frame;
    // A 0 x 0 window stands for "not laid out yet": the preset flags must survive, while the stale
    // AttachPick target must be gone because targets are rebuilt on every draw.
    frame.draw(app, 0, 0);
    EXPECT_TRUE(app.layout.narrow);
    EXPECT_TRUE(app.layout.compact);
    EXPECT_FALSE(has_target(app, UiTarget::AttachPick{"stale"}));
}

TEST(Frame, ClickBesideTheOverlaidFlapDismissesAndInsideReachesIt) {
    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = demo_app(doc);
    app.layout.left_panel.override_open = true;  // opened by the user in the narrow layout
    Frame frame;
    frame.draw(app, 700, 800);
    ASSERT_TRUE(app.layout.narrow);
    // With the flap overlaid at width 700, a point beside it lands on the Dismiss scrim. The
    // rail's own buttons at x 34 still win over the scrim.
    EXPECT_EQ(hit_test(app.popups, {600, 400}), UiTarget(UiTarget::Dismiss{}));
    EXPECT_EQ(hit_test(app.popups, {34, 40}), UiTarget(UiTarget::Inbox{}));
    EXPECT_EQ(hit_test(app.popups, {34, 106}), UiTarget(UiTarget::CurrentContext{}));

    // Closed, the flap leaves no scrim. The "☰" stays hidden while an open thread fills the window
    // in the compact layout, and appears when its panel is closed or the thread is closed.
    app.layout.left_panel.override_open = false;
    // Setting override_open to false and value to 0.0 puts the left panel fully closed for the
    // next draw, with no transition in progress.
    app.layout.left_panel.value = 0.0;
    ASSERT_TRUE(app.selection.open_thread.has_value());
    frame.draw(app, 700, 800);
    EXPECT_FALSE(has_target(app, UiTarget::Dismiss{}));
    EXPECT_FALSE(has_target(app, UiTarget::Inbox{}));
    EXPECT_TRUE(has_target(app, UiTarget::ToggleLeftFlap{}));
    // Opening the right panel over the open thread hides the toggle again in this compact layout;
    // closing the thread brings it back.
    app.layout.right_panel.override_open = true;
    app.layout.right_panel.value = 1.0;
    frame.draw(app, 700, 800);
    EXPECT_FALSE(has_target(app, UiTarget::ToggleLeftFlap{}));
    app.selection.open_thread.reset();
    frame.draw(app, 700, 800);
    EXPECT_TRUE(has_target(app, UiTarget::ToggleLeftFlap{}));
}

TEST(Frame, FocusIndexBeyondTheTargetsIsCleared) {
    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = demo_app(doc);
    Frame frame;
    app.popups.focus_index = 0;
    frame.draw(app, 1280, 800);
    EXPECT_EQ(app.popups.focus_index, std::optional<std::size_t>(0));
    // Adding 5 to the target count puts the index past the end no matter how many targets the demo
    // frame registered; the draw must drop it instead of leaving a dangling focus.
    app.popups.focus_index = app.popups.hit_targets.size() + 5;
    frame.draw(app, 1280, 800);
    EXPECT_FALSE(app.popups.focus_index.has_value());
}

// The window is drawn again only when something it shows may have changed: a frame whose sync
// brings nothing new leaves it as drawn.
TEST(Frame, DamageFollowsWhatSyncBrings) {
    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = demo_app(doc);
    Frame frame;
    // Calls app.draw directly instead of Frame::draw, so the scene keeps accumulating and the
    // window rect stays as the demo state set it; only the damage flag matters here.
    const auto draw = [&] {
        welm_ui::Painter painter =
            frame.state.painter(frame.scene, welm_ui::Transform::identity(), frame.context);
        app.draw(frame.state, painter);
    };
    EXPECT_TRUE(app.has_damage());
    draw();  // starts loading the pictures it shows
    // The first draw starts loading pictures. Waiting up to 20 seconds lets them arrive, and the
    // second draw shows them, after which nothing is left to redraw.
    ASSERT_TRUE(app.framework.images.block_until_idle(std::chrono::seconds(20)));
    draw();
    EXPECT_FALSE(app.has_damage());

    struct Step {
        const char* what;
        std::function<void()> change;
        bool damaged;
    };
    // Each step makes its change, syncs, checks the damage flag against the expectation, then
    // draws and expects the flag cleared. The empty steps prove that syncing alone creates no
    // damage.
    const Step steps[] = {
        {"nothing new", [] {}, false},
        {"someone new in the document",
         [&] { (void)write_user(doc, "u_zed", "Zed", "Z", 1, Presence::Online); }, true},
        {"nothing new again", [] {}, false},
        {"a listing that comes back after the picker closed",
         [&] {
             // The listing result carries the same request id, 7, as picker_request, so sync takes
             // it as an answer to the current request even though no picker is shown.
             app.attachments.picker_request = 7;
             (void)app.attachments.listing_results_tx.send(ListingResult{7, std::vector<AttachableFile>{}});
         },
         true},
        {"and nothing after it", [] {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        app.sync(doc);
        EXPECT_EQ(app.has_damage(), step.damaged);
        draw();
        EXPECT_FALSE(app.has_damage());
    }

    // Drawn while something moved or loaded: one more frame follows, so what it ended on (a
    // picture that arrived after the draw) is shown without waiting for other news.
    app.layout.animating = true;
    draw();
    app.layout.animating = false;
    EXPECT_TRUE(app.has_damage());
    draw();
    EXPECT_FALSE(app.has_damage());
}

TEST(Frame, DemoFramePaintsTheRailAndSidebarAndRegistersTheirTargets) {
    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = demo_app(doc);
    Frame frame;
    frame.draw(app, 1280, 800);
    EXPECT_FALSE(app.layout.narrow);
    EXPECT_FALSE(app.layout.compact);

    EXPECT_TRUE(has_target(app, UiTarget::Inbox{}));
    EXPECT_TRUE(has_target(app, UiTarget::CurrentContext{}));
    EXPECT_TRUE(has_target(app, UiTarget::AddCategory{app.selection.selected_workspace}));
    EXPECT_TRUE(has_target(app, UiTarget::Channel{app.selection.selected_channel}));
    EXPECT_FALSE(has_target(app, UiTarget::ToggleLeftFlap{}));  // the flap is open
    EXPECT_FALSE(has_target(app, UiTarget::Dismiss{}));
    // Every channel row must lie inside the sidebar strip, from the rail's right edge to
    // kRailWidth plus kSidebarWidth.
    for (const HitTarget& hit : app.popups.hit_targets) {
        if (std::holds_alternative<UiTarget::Channel>(hit.target.value)) {
            EXPECT_GE(hit.rect.left, kRailWidth);
            EXPECT_LE(hit.rect.right, kRailWidth + kSidebarWidth);
        }
    }

    welm_ui::OffscreenRenderer out(1280, 800);
    ASSERT_TRUE(out.render_resilient(frame.scene, welm_ui::Transform::identity()));
    const welm_ui::Theme theme = welm_ui::Theme::dark();
    // Packs a theme colour into opaque 8-bit ARGB, rounding each float channel by adding 0.5
    // before truncating; for example, 0.5 gives 127.5 + 0.5 = 128.
    const auto argb = [](welm_ui::Color c) {
        const auto b = [](float v) { return static_cast<std::uint32_t>(v * 255.0f + 0.5f); };
        return 0xFF000000u | (b(c.r) << 16) | (b(c.g) << 8) | b(c.b);
    };
    // Three probes: x 4 falls inside the rail, kRailWidth + 4 inside the sidebar, and (1000, 30)
    // in the main area's top strip, each of which is expected to show its theme surface.
    EXPECT_EQ(out.argb_at(4, 400), argb(theme.rail_surface));
    EXPECT_EQ(out.argb_at(kRailWidth + 4, 600), argb(theme.panel_surface));
    EXPECT_EQ(out.argb_at(1000, 30), argb(theme.window_background));
}

TEST(Frame, RenamedRowHasOnlyTheRenameFieldAndASwipedRowMovesLeft) {
    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = demo_app(doc);
    Frame frame;
    frame.draw(app, 1280, 800);
    // Two text channels with rows on screen: one to rename, one to swipe (by its index).
    const std::vector<const Channel*> all = sorted_channel_refs(app);
    // The drag addresses a row by its index in sorted_channel_refs, not by id, so the test records
    // indexes of channels that actually got a row target in this frame.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (find_target(app, UiTarget::Channel{all[i]->id}) != nullptr) shown.push_back(i);
    }
    ASSERT_GE(shown.size(), 2u);
    const std::string renamed = all[shown[0]]->id;
    const std::string swiped = all[shown[1]]->id;
    const Rect resting = find_target(app, UiTarget::Channel{swiped})->rect;

    // A channel being renamed draws only the rename field: neither its Channel nor its
    // VoiceChannel target may appear, only FocusRename.
    app.selection.rename_target = MenuSubject{MenuSubject::Kind::Channel, renamed};
    app.popups.channel_drag.active = true;
    app.popups.channel_drag.channel_index = shown[1];
    // A drag from x 200 to x 160 is 40 to the left, so the swiped row's rect must sit exactly 40
    // left of its resting place.
    app.popups.channel_drag.start = {200, 0};
    app.popups.channel_drag.current = {160, 0};
    frame.draw(app, 1280, 800);
    EXPECT_FALSE(has_target(app, UiTarget::Channel{renamed}));
    EXPECT_FALSE(has_target(app, UiTarget::VoiceChannel{renamed}));
    EXPECT_TRUE(has_target(app, UiTarget::FocusRename{}));
    const HitTarget* moved = find_target(app, UiTarget::Channel{swiped});
    ASSERT_NE(moved, nullptr);
    EXPECT_DOUBLE_EQ(moved->rect.left, resting.left - 40.0);

    // A swipe to the right leaves the row where it is.
    app.popups.channel_drag.current = {260, 0};
    frame.draw(app, 1280, 800);
    EXPECT_EQ(find_target(app, UiTarget::Channel{swiped})->rect, resting);
}

// Builds a channel whose display name copies its id; by default it is a text channel with no
// unread messages and is not archived.
Channel channel(std::string id, std::string workspace, std::string category, std::uint32_t order,
                std::uint32_t unread = 0, ChannelKind kind = ChannelKind::Text, bool archived = false) {
    Channel c;
    c.id = std::move(id);
    c.workspace = std::move(workspace);
    c.category = std::move(category);
    c.name = c.id;
    c.order = order;
    c.unread = unread;
    c.kind = kind;
    c.archived = archived;
    return c;
}

std::vector<std::string> ids(const std::vector<const Channel*>& channels) {
    std::vector<std::string> out;
    for (const Channel* c : channels) out.push_back(c->id);
    return out;
}

TEST(Sidebar, ChannelRowsAndInboxConversationsAreFilteredAndOrdered) {
    ChatApp app;
    app.selection.selected_workspace = "ws_a";
    app.view.workspaces = {Workspace{"ws_b", "Beta", "B", 0, 0}, Workspace{"ws_a", "Alpha", "A", 0, 1},
                      Workspace{"ws_v", "Voice only", "V", 0, 2}};
    app.view.channels = {
        channel("c_late", "ws_a", "cat", 5),       channel("c_tie1", "ws_a", "cat", 2, 3),
        channel("c_tie2", "ws_a", "cat", 2, 3),    channel("c_first", "ws_a", "cat", 0),
        channel("c_gone", "ws_a", "cat", 1, 9, ChannelKind::Text, true),
        channel("c_free", "ws_a", "", 3),          channel("c_other", "ws_b", "cat", 0, 1),
        channel("c_voice", "ws_v", "", 0, 4, ChannelKind::Voice),
        channel("c_old", "ws_v", "", 1, 0, ChannelKind::Text, true),
    };
    // For category "cat" in ws_a, archived c_gone and ws_b's c_other are dropped, and rows follow
    // order 0, 2, 2, 5, with the equal-order pair appearing as c_tie1 then c_tie2. The nullopt
    // category yields only the uncategorised c_free.
    EXPECT_EQ(ids(channel_rows(app, std::string("cat"))),
              (std::vector<std::string>{"c_first", "c_tie1", "c_tie2", "c_late"}));
    EXPECT_EQ(ids(channel_rows(app, std::nullopt)), std::vector<std::string>{"c_free"});

    // Inbox groups put ws_a before ws_b. Within ws_a, the two channels with 3 unread come first
    // and the rest follow their order (0, 3, 5), with the uncategorised c_free among them. ws_v is
    // absent because its only channels are a voice channel and an archived one.
    const std::vector<InboxGroup> groups = inbox_groups(app.view);
    ASSERT_EQ(groups.size(), 2u);  // "Voice only" has no conversation
    EXPECT_EQ(groups[0].first->id, "ws_a");
    EXPECT_EQ(ids(groups[0].second),
              (std::vector<std::string>{"c_tie1", "c_tie2", "c_first", "c_free", "c_late"}));
    EXPECT_EQ(groups[1].first->id, "ws_b");

    // The badge is empty at zero, shows the count up to 99, and is capped as "99+" at 100.
    EXPECT_EQ(unread_badge_text(0), "");
    EXPECT_EQ(unread_badge_text(99), "99");
    EXPECT_EQ(unread_badge_text(100), "99+");
}

// The sidebar's scroll needs only the layout: the wheel moves it within the content and only over
// the list; a revealed row shows whole, from below or from above, within the content; a target
// that is not a row of the list moves nothing.
TEST(Sidebar, ScrollAndRevealStayWithinTheContent) {
    // Rect fields are left, top, right, bottom, so the list spans y 100 to 400 (300 high), and 700
    // of content leaves at most 400 to scroll.
    LayoutAndAnimation layout;
    layout.sidebar_list = Rect{0.0, 100.0, 200.0, 400.0};
    layout.sidebar_content_height = 700.0;  // 400 to scroll
    const welm_ui::Point over{100.0, 200.0};

    // x 300 lies right of the list's 200 edge, so the wheel is ignored and returns false.
    EXPECT_FALSE(scroll_sidebar(layout, {300.0, 200.0}, -50.0));
    EXPECT_EQ(layout.sidebar_scroll, 0.0);
    // A negative delta scrolls down. Traced: -50 gives 50; -1000 clamps to 400; +30 gives 370;
    // +1000 clamps to 0.
    const struct {
        double delta;
        double want;
    } wheel[] = {{-50.0, 50.0}, {-1000.0, 400.0}, {30.0, 370.0}, {1000.0, 0.0}};
    for (const auto& w : wheel) {
        EXPECT_TRUE(scroll_sidebar(layout, over, w.delta));
        EXPECT_EQ(layout.sidebar_scroll, w.want) << w.delta;
    }

    const UiTarget row_target = UiTarget(UiTargets::CallLeave{});
    // Row rects are in on-screen positions at the current scroll. Below the list, the row's bottom
    // is brought to the list's bottom (0 + 560 - 400 = 160). Above it, the row's top is brought to
    // the list's top (160 - (100 - 60) = 120). Both results are clamped to 0..400: 2040 - 400
    // gives 400, and 50 - 1000 gives 0.
    const struct {
        double scroll;
        Rect row;
        double want;
    } reveals[] = {
        {0.0, Rect{0.0, 520.0, 200.0, 560.0}, 160.0},    // below the list
        {160.0, Rect{0.0, 60.0, 200.0, 90.0}, 120.0},    // above it
        {120.0, Rect{0.0, 150.0, 200.0, 180.0}, 120.0},  // shows whole already
        {0.0, Rect{0.0, 2000.0, 200.0, 2040.0}, 400.0},  // past the content's end
        {50.0, Rect{0.0, -900.0, 200.0, -870.0}, 0.0},   // before its top
    };
    for (const auto& r : reveals) {
        layout.sidebar_scroll = r.scroll;
        // The "elsewhere" row comes first to show that the row is found by the target's action id,
        // not by position.
        layout.sidebar_rows = {{"elsewhere", Rect{0.0, 900.0, 200.0, 930.0}}, {ui_target_action_id(row_target), r.row}};
        reveal_in_sidebar(layout, row_target);
        EXPECT_EQ(layout.sidebar_scroll, r.want) << r.row.top;
    }
    // With the target's row removed, reveal leaves the scroll untouched.
    layout.sidebar_rows.pop_back();
    layout.sidebar_scroll = 77.0;
    reveal_in_sidebar(layout, row_target);
    EXPECT_EQ(layout.sidebar_scroll, 77.0);
}

TEST(Cards, ImageSourcePermission) {
    const std::string hex(64, 'a');
    const welm_ui::PermissionContext open = welm_ui::PermissionContext::permissive();
    struct Case {
        std::string blob;
        bool allowed;
    };
    // Accepted sources are exactly 64 hex characters in either case, or one of the two demo URLs
    // spelled exactly. A length of 63 or 65, a non-hex character, a trailing slash, an unknown
    // demo name, another scheme prefix and an empty string are all refused.
    const Case cases[] = {
        {hex, true},
        {std::string(32, 'F') + std::string(32, '0'), true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {"welm-demo://call-grid", true},
        {"welm-demo://shared-shot", true},
        {"welm-demo://call-grid/", false},
        {"welm-demo://other", false},
        {"welm-blob://" + hex, false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_image_source_permission(open, c.blob), c.allowed) << c.blob;
    }
    // Reading is allowed to a viewer too.
    EXPECT_TRUE(check_image_source_permission(welm_ui::PermissionContext::read_only(), hex));
}

TEST(Cards, DetailLabels) {
    // Sizes print as bytes (512 B) or as kilobytes with one decimal (2048 gives 2.0 KB). A video
    // with a zero dimension says "video" instead of its dimensions. A file shows its last
    // extension in upper case (GZ for archive.tar.gz) before the size, or the size alone when it
    // has no extension.
    EXPECT_EQ(attachment_detail_label(Attachment{ImageAttachment{"a.png", "b", 640, 360}}), "640\xC3\x97" "360");
    EXPECT_EQ(attachment_detail_label(Attachment{VideoAttachment{"v", "b", 0, 1080, 2048}}),
              "video \xC2\xB7 2.0 KB");
    EXPECT_EQ(attachment_detail_label(Attachment{VideoAttachment{"v", "b", 1920, 1080, 512}}),
              "1920\xC3\x97" "1080 \xC2\xB7 512 B");
    EXPECT_EQ(attachment_detail_label(Attachment{FileAttachment{"archive.tar.gz", "b", 512}}), "GZ \xC2\xB7 512 B");
    EXPECT_EQ(attachment_detail_label(Attachment{FileAttachment{"README", "b", 512}}), "512 B");
}

TEST(Transition, MovesOverItsDurationAndLandsAtOnceWithoutOne) {
    const auto t0 = Transition::Clock::time_point{} + 10s;
    Transition t = Transition::open();
    EXPECT_DOUBLE_EQ(t.value(t0), 1.0);
    EXPECT_FALSE(t.is_animating(t0));

    // The third argument is the duration in nanoseconds: 200'000'000 is 200 ms, so under linear
    // easing the value at 100 ms is halfway, 0.5.
    t.set_open(false, 0, 200'000'000u, welm_ui::Easing::Linear, t0);
    EXPECT_DOUBLE_EQ(t.value(t0), 1.0);
    EXPECT_NEAR(t.value(t0 + 100ms), 0.5, 1e-9);
    EXPECT_TRUE(t.is_animating(t0 + 100ms));
    EXPECT_DOUBLE_EQ(t.value(t0 + 200ms), 0.0);
    EXPECT_FALSE(t.is_animating(t0 + 200ms));

    // Turning back halfway starts from where the value is.
    t.set_open(true, 0, 200'000'000u, welm_ui::Easing::Linear, t0 + 300ms);
    t.set_open(false, 0, 200'000'000u, welm_ui::Easing::Linear, t0 + 400ms);
    EXPECT_NEAR(t.value(t0 + 400ms), 0.5, 1e-9);

    Transition quick = Transition::closed();
    // A zero duration lands on the target value at once and is never animating.
    quick.set_open(true, 0, 0, welm_ui::Easing::CubicOut, t0);
    EXPECT_DOUBLE_EQ(quick.value(t0), 1.0);
    EXPECT_FALSE(quick.is_animating(t0));
}

TEST(Tooltip, AppearsAfterTheDelayAndGoesWithThePointer) {
    const auto t0 = TooltipHost::Clock::time_point{} + 10s;
    TooltipHost host;
    const TooltipChoice choice{"Inbox", Rect{0, 0, 10, 10}};
    EXPECT_TRUE(host.on_pointer(choice, t0));
    // Repeating the same choice does not restart the delay: the tooltip still shows at t0 + 500
    // ms, timed from the first call.
    EXPECT_FALSE(host.on_pointer(choice, t0 + 100ms));  // the same choice changes nothing
    EXPECT_FALSE(host.tick(t0 + 499ms));
    EXPECT_TRUE(host.has_pending());
    EXPECT_TRUE(host.tick(t0 + 500ms));
    EXPECT_EQ(host.current(), choice);
    // Moving off every target clears both the shown tooltip and any pending one, and reports a
    // change.
    EXPECT_TRUE(host.on_pointer(std::nullopt, t0 + 600ms));
    EXPECT_FALSE(host.current().has_value());
    EXPECT_FALSE(host.has_pending());
}

TEST(ImageStoreTest, LoadsDemoPicturesAndAnswersNoneForUnknownUrls) {
    ImageStore store = ImageStore::with_source(new_image_resolver());
    // The first get answers nothing yet, but starts the load that block_until_idle then waits for;
    // unknown demo URLs stay empty even after loading.
    EXPECT_FALSE(store.get("welm-demo://call-grid").has_value());
    EXPECT_FALSE(store.get("welm-demo://nothing").has_value());
    ASSERT_TRUE(store.block_until_idle(10s));
    const std::optional<welm_ui::Image> image = store.get("welm-demo://call-grid");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), 640u);
    EXPECT_EQ(image->height(), 360u);
    EXPECT_FALSE(store.get("welm-demo://nothing").has_value());
    EXPECT_FALSE(decode_encoded_image({1, 2, 3}).has_value());
}

// An image's pixels, row after row, without the rows' padding.
std::vector<std::uint8_t> image_pixels(const welm_ui::Image& image) {
    // Flushing first makes any pending drawing land in the surface data before it is read. Each
    // row copies only width × 4 bytes, skipping the stride's padding, so surfaces with different
    // strides still compare equal.
    cairo_surface_t* surface = image.cairo_surface();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    std::vector<std::uint8_t> out;
    for (std::size_t y = 0; y < image.height(); ++y) {
        out.insert(out.end(), data + y * stride,
                   data + y * stride + std::size_t{image.width()} * 4);
    }
    return out;
}

// The window's store takes the demo pictures as painted: exactly what decoding their PNG gives,
// through a store whose source would answer otherwise.
TEST(ImageStoreTest, PaintedDemoPicturesEqualTheirDecodedPng) {
    for (const std::string_view url : {"welm-demo://call-grid", "welm-demo://shared-shot"}) {
        SCOPED_TRACE(url);
        const std::optional<std::vector<std::uint8_t>> png = resolve_image_source(url);
        ASSERT_TRUE(png.has_value());
        const std::optional<welm_ui::Image> decoded = decode_encoded_image(*png);
        const std::optional<welm_ui::Image> painted = painted_demo_image(url);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_TRUE(painted.has_value());
        EXPECT_EQ(painted->width(), decoded->width());
        EXPECT_EQ(painted->height(), decoded->height());
        EXPECT_TRUE(image_pixels(*painted) == image_pixels(*decoded));

        // The source here answers nothing for every URL, so the pixels the store returns can only
        // come from painted_demo_image, the second argument.
        ImageStore store = ImageStore::with_source(
            std::make_shared<const welm_ui::ImageSourceFn>(
                [](std::string_view) { return std::optional<welm_ui::EncodedImage>(); }),
            painted_demo_image);
        (void)store.get(url);
        ASSERT_TRUE(store.block_until_idle(10s));
        const std::optional<welm_ui::Image> stored = store.get(url);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(image_pixels(*stored) == image_pixels(*decoded));
    }
    // Only the known demo names under the welm-demo scheme are painted; the same name under
    // another scheme gets nothing.
    EXPECT_FALSE(painted_demo_image("welm-demo://nothing").has_value());
    EXPECT_FALSE(painted_demo_image("welm-blob://call-grid").has_value());
}

}  // namespace
}  // namespace chat
