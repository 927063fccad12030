// The conversation view's helpers (groups, thread summaries, labels, row heights, mention runs,
// scrolling, people order) and one painted frame of the demo conversation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/chat_app.h"
#include "app/message_list.h"
#include "app/message_rows.h"
#include "app/right_panel.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "doc/seed.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

// Builds a message with only the fields the list helpers read. The text is fixed to one character
// so that no test depends on body content unless it sets its own. Passing a parent makes the
// message a thread reply rather than a top-level message.
Message msg(std::string id, std::string author, std::int64_t ts, std::optional<std::string> parent = std::nullopt) {
    Message m;
    m.id = std::move(id);
    m.author = std::move(author);
    m.ts = ts;
    m.parent = std::move(parent);
    m.text = "x";
    return m;
}

// Expects clock_label to format the time of day in UTC with floor modulo. Negative times wrap into
// the previous day: -3599 leaves 82801 seconds into the day, which reads 23:00. The large case
// leaves a remainder of 40140 seconds, which reads 11:09.
TEST(ClockLabel, TimeOfDayInUtc) {
    const struct {
        std::int64_t ts;
        const char* want;
    } cases[] = {
        {0, "00:00"},     {-60, "23:59"},   {86399, "23:59"},       {3661, "01:01"},
        {-86400, "00:00"}, {-3599, "23:00"}, {1782472140, "11:09"},
    };
    // The timestamp is streamed into each failure so that the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(clock_label(c.ts), c.want) << c.ts;
    // The extremes stay well formed.
    EXPECT_EQ(clock_label(std::numeric_limits<std::int64_t>::min()).size(), 5u);
    // Only the length is checked at the extremes: five characters, the hh:mm shape, with no
    // overflowed or negative field.
    EXPECT_EQ(clock_label(std::numeric_limits<std::int64_t>::max()).size(), 5u);
}

// Expects both times to be reduced to day numbers by floor division before they are subtracted.
// For example, -1 lies in day -1 while 0 lies in day 0, so the result is Yesterday. A timestamp
// later than now, even days ahead, still reads Today.
TEST(DayLabel, CountsCalendarDaysWithFloorDivision) {
    constexpr std::int64_t day = 86400;
    const struct {
        std::int64_t ts;
        std::int64_t now;
        const char* want;
    } cases[] = {
        {10 * day + 5, 10 * day + 7, "Today"},
        {10 * day + 9000, 10 * day + 10, "Today"},                // in the future
        {20 * day, 10 * day, "Today"},                             // days ahead
        {10 * day + 1800 - 23 * 3600, 10 * day + 1800, "Yesterday"},  // 23 hours, previous day
        {9 * day + 10, 10 * day + 5, "Yesterday"},
        {7 * day + 80000, 10 * day + 10, "3 days ago"},
        {-1, 0, "Yesterday"},          // -1 belongs to day -1, not day 0
        {-day, -1, "Today"},           // both in day -1
        {-4 * day, -day - 1, "2 days ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(day_label(c.ts, c.now), c.want) << c.ts << " at " << c.now;
    // At the extremes, floor(max / 86400) = 106751991167300 and floor(min / 86400) =
    // -106751991167301. Their difference of 213503982334601 must come out without the subtraction
    // overflowing.
    EXPECT_EQ(day_label(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
              "213503982334601 days ago");
}

// The expected groups pair an author with the indices of its messages in the input vector, not
// with positions among top-level messages.
TEST(GroupMessages, RunsOfOneAuthorWithinFiveMinutes) {
    using Groups = std::vector<MessageGroup>;
    // 300 seconds apart joins, 301 does not.
    EXPECT_EQ(group_messages(std::vector{msg("a", "u1", 0), msg("b", "u1", 300)}), (Groups{{"u1", {0, 1}}}));
    // Because 301 seconds exceeds the limit, the second message opens a new group even though it
    // has the same author.
    EXPECT_EQ(group_messages(std::vector{msg("a", "u1", 0), msg("b", "u1", 301)}),
              (Groups{{"u1", {0}}, {"u1", {1}}}));
    // Measured from the group's last message: a chain 200 apart stays one group.
    EXPECT_EQ(group_messages(std::vector{msg("a", "u1", 0), msg("b", "u1", 200), msg("c", "u1", 400),
                                         msg("d", "u1", 600)}),
              (Groups{{"u1", {0, 1, 2, 3}}}));
    // A reply in between neither breaks the group nor appears in it; an earlier time within 300
    // still joins; another author starts a new group.
    EXPECT_EQ(group_messages(std::vector{msg("a", "u1", 1000), msg("r", "u2", 1001, "a"), msg("b", "u1", 800),
                                         msg("c", "u2", 810), msg("d", "u1", 820)}),
              (Groups{{"u1", {0, 2}}, {"u2", {3}}, {"u1", {4}}}));
    // Times at the ends of the range do not overflow the comparison.
    EXPECT_EQ(group_messages(std::vector{msg("a", "u1", std::numeric_limits<std::int64_t>::min()),
                                         msg("b", "u1", std::numeric_limits<std::int64_t>::max())})
                  .size(),
              2u);
    // An empty input yields no groups.
    EXPECT_TRUE(group_messages(std::vector<Message>{}).empty());
}

// Five replies point at "root". The replies r1 and r3 share author u2, and x1 belongs to a
// different parent, so it counts nowhere here.
TEST(ThreadSummary, CountsAuthorsAndLatestReply) {
    const std::vector<Message> messages{
        msg("root", "u1", 10),          msg("r1", "u2", 50, "root"), msg("other", "u1", 60),
        msg("r2", "u3", 40, "root"),    msg("r3", "u2", 70, "root"), msg("r4", "u4", 65, "root"),
        msg("r5", "u5", 20, "root"),    msg("x1", "u9", 99, "other"),
    };
    // Only messages whose parent is "root" are counted, which covers r1 through r5.
    EXPECT_EQ(thread_reply_count(messages, "root"), 5u);
    // Authors are deduplicated: the second u2 is dropped. They are listed in order of first
    // appearance, not sorted by time, since r5 (time 20) comes last.
    EXPECT_EQ(thread_reply_authors(messages, "root"), (std::vector<std::string>{"u2", "u3", "u4", "u5"}));
    // The reply times are taken as given, so r3's 70 is the maximum even though it appears after
    // later-listed earlier times.
    EXPECT_EQ(latest_reply_time(messages, "root"), 70);
    EXPECT_EQ(thread_reply_count(messages, "r1"), 0u);
    EXPECT_TRUE(thread_reply_authors(messages, "r1").empty());
    // A message with no replies reports a latest time of 0.
    EXPECT_EQ(latest_reply_time(messages, "r1"), 0);
    // Negative times are still the latest when all replies are negative.
    EXPECT_EQ(latest_reply_time(std::vector{msg("a", "u", -50, "p"), msg("b", "u", -20, "p")}, "p"), -20);
}

// Expects the row height to be a sum. A header adds 36 and a headerless row adds 3. A non-empty
// body adds its height plus 2. The row always closes with 4. Attachment, edited marker, reactions
// and thread summary add their heights as they are.
TEST(MessageRowHeight, SumsItsParts) {
    // Sets the edit controls to 30 only when the row is editing, matching what a real editing row
    // would carry.
    const auto row = [](double body, bool header, bool editing, double extra) {
        MessageRow r;
        r.body_height = body;
        r.header = header;
        r.editing = editing;
        r.edit_controls_height = editing ? 30.0 : 0.0;
        r.attachment_height = extra;
        return r;
    };
    const struct {
        MessageRow row;
        double want;
    } cases[] = {
        {row(20, true, false, 0), 36 + 22 + 4},
        {row(20, false, false, 0), 3 + 22 + 4},
        {row(0, false, false, 0), 3 + 4},          // an empty body takes no room
        {row(0, true, false, 100), 36 + 100 + 4},  // only an attachment
        {row(19, true, true, 0), 36 + 19 + 16 + 30 + 4},
    };
    // While editing, the body's own 19 is counted without the extra 2, followed by 16 and the 30
    // of the controls.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(message_row_height(c.row), c.want);

    MessageRow all = row(10, true, false, 50);
    all.edited_height = 18;
    all.reactions_height = 32;
    all.thread_height = 46;
    // With a body of 10 the row counts 12, and every optional part is added once: 36 + 12 + 18 +
    // 50 + 32 + 46 + 4 = 198.
    EXPECT_DOUBLE_EQ(message_row_height(all), 36 + 12 + 18 + 50 + 32 + 46 + 4);
}

// Expects mentions to be taken as a user, a byte start and a byte length, with malformed or
// overlapping mentions dropped rather than rendered.
TEST(MessageRichText, KeepsOnlyWellFormedMentions) {
    ChatApp app = testing::live_app();
    app.identity.user_colors["u_ann"] = welm_ui::Color::rgb8(10, 20, 30);
    // The colour packs red into the lowest byte: rgb8(10, 20, 30) becomes 0x1E140A.
    EXPECT_EQ(user_color_for(app.identity, "u_ann"), 0x1E140Au);
    EXPECT_EQ(user_color_for(app.identity, "u_zed") & 0xFF000000u, 0u);  // the framework's colour, no top byte

    const welm_ui::Theme theme = welm_ui::Theme::dark();
    Message m = msg("m", "u_ann", 0);
    m.text = "@anna @bob hi";
    // The u_ann mention covers bytes 0 to 5. The u_bob mention starts at 3, inside "@anna", so it
    // is dropped even though it is listed first.
    m.mentions = {{"u_bob", 3, 5, false}, {"u_ann", 0, 5, false}};  // overlapping, out of order
    std::vector<welm_ui::RichRun> runs = message_rich_text(app, m, theme, theme.window_background);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "@anna");
    EXPECT_TRUE(runs[0].emphasis);
    EXPECT_TRUE(runs[0].color.has_value());
    EXPECT_FALSE(runs[0].background.has_value());
    EXPECT_EQ(runs[1].text, " @bob hi");
    EXPECT_FALSE(runs[1].emphasis);
    EXPECT_FALSE(runs[1].color.has_value());

    // Past the end, a huge length, and an end inside "é": all left plain.
    m.text = "caf\xC3\xA9 @me";
    // The text is nine bytes. A mention over bytes 0 to 4 ends inside the two-byte "é". Start 2
    // plus the largest uint64 length would wrap around. Bytes 6 to 15 run past the end.
    m.mentions = {{"u_x", 0, 4, false}, {"u_x", 2, std::numeric_limits<std::uint64_t>::max(), false},
                  {"u_x", 6, 9, false}};
    runs = message_rich_text(app, m, theme, theme.window_background);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, m.text);

    // The local user's mention sits on a background and its text reads on it.
    m.mentions = {{"u_me", 6, 3, false}};
    // "@me" starts at byte 6 and is three bytes long, so the text splits into three runs.
    runs = message_rich_text(app, m, theme, theme.window_background);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "caf\xC3\xA9 ");
    EXPECT_EQ(runs[1].text, "@me");
    ASSERT_TRUE(runs[1].background.has_value());
    ASSERT_TRUE(runs[1].color.has_value());
    const auto rgb = [](const std::array<std::uint8_t, 3>& c) { return welm_ui::Color::rgb8(c[0], c[1], c[2]); };
    EXPECT_GE(welm_ui::a11y::contrast_ratio(rgb(*runs[1].color), rgb(*runs[1].background)), 4.5);
    // A mention at the very end still leaves a trailing empty run after it.
    EXPECT_EQ(runs[2].text, "");
}

// The list spans from 100 to 1000, or from 100 to 300. A content height of 336 is the 36 above the
// rows plus three rows of 100. The return value is the y of the content's top edge.
TEST(ListScroll, ClampsAnchorsAndReveals) {
    ChatApp app = testing::live_app();
    std::vector<MessageRow> rows(3);
    rows[0].message_id = "a";
    rows[1].message_id = "b";
    rows[2].message_id = "c";
    const std::vector<double> heights{100.0, 100.0, 100.0};

    // Less content than the list: it starts at the top and follows the bottom.
    app.selection.scroll_offset = 40.0;
    app.selection.stick_to_bottom = false;
    // Content of 336 fits in the list's 900, so the content's top stays at the list top of 100.
    // The offset of 40 is ignored, and the list goes back to following the bottom.
    EXPECT_DOUBLE_EQ(settle_list_scroll(app, rows, heights, 100.0, 1000.0, 336.0), 100.0);
    EXPECT_TRUE(app.selection.stick_to_bottom);
    EXPECT_DOUBLE_EQ(app.selection.list_content_height, 336.0);

    // Taller content, scrolled far up: the content's top stays at the list top.
    app.selection.stick_to_bottom = false;
    app.selection.scroll_offset = 5000.0;
    app.selection.list_content_height = 0.0;
    EXPECT_DOUBLE_EQ(settle_list_scroll(app, rows, heights, 100.0, 300.0, 336.0), 100.0);
    // The offset of 5000 is clamped to 336 - 200 = 136, the most the content can be scrolled up.
    // The content top is then 300 - 336 + 136 = 100.
    EXPECT_DOUBLE_EQ(app.selection.scroll_offset, 100.0 - (300.0 - 336.0));
    EXPECT_FALSE(app.selection.stick_to_bottom);

    // Growth below keeps the view in place while scrolled up.
    app.selection.scroll_offset = 20.0;
    app.selection.list_content_height = 336.0;
    const double top = settle_list_scroll(app, rows, heights, 100.0, 300.0, 436.0);
    // The content grew by 100 below the view, so the offset grows from 20 to 120. Rows already on
    // screen keep their y.
    EXPECT_DOUBLE_EQ(app.selection.scroll_offset, 120.0);
    EXPECT_DOUBLE_EQ(top, 300.0 - 436.0 + 120.0);

    // A reveal centres the row and is used once; an unknown id only clears the request.
    app.selection.reveal_message = "b";
    app.selection.reveal_pending = true;
    const double revealed = settle_list_scroll(app, rows, heights, 100.0, 300.0, 336.0);
    // Row "b" starts 36 + 100 below the content top, and its middle lies 50 further down. Centring
    // puts that middle at the list's middle, 200.
    EXPECT_DOUBLE_EQ(revealed + 36.0 + 100.0 + 50.0, 200.0);
    EXPECT_FALSE(app.selection.reveal_pending);
    app.selection.reveal_message = "gone";
    app.selection.reveal_pending = true;
    app.selection.scroll_offset = 0.0;
    // An unknown reveal id only clears the request. With the offset at 0, the list sticks to the
    // bottom again.
    settle_list_scroll(app, rows, heights, 100.0, 300.0, 336.0);
    EXPECT_FALSE(app.selection.reveal_pending);
    EXPECT_TRUE(app.selection.stick_to_bottom);
}

// Expects people in a call to come first, then the others by presence (Online before Idle) and
// then by name. Olga, who is offline, still ranks near the top because she is in a call.
TEST(PeopleRows, VoiceFirstThenPresenceThenName) {
    ChatApp app = testing::live_app();
    const auto person = [](std::string id, std::string name, Presence status) {
        Person p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.status = status;
        return p;
    };
    app.view.people = {person("u_z", "Zed", Presence::Online), person("u_o", "Olga", Presence::Offline),
                  person("u_a", "Ann", Presence::Online), person("u_d", "Dee", Presence::Dnd),
                  person("u_i", "Ida", Presence::Idle)};
    Channel huddle;
    huddle.id = "c_h";
    huddle.name = "Huddle";
    huddle.kind = ChannelKind::Voice;
    app.view.channels = {huddle};
    const auto in_call = [](std::string user) {
        CallParticipant p;
        p.user = std::move(user);
        return std::vector<CallParticipant>{p};
    };
    app.view.voice_members["c_h"] = in_call("u_o");
    // A call in a channel that the view model does not list still counts as being in voice.
    app.view.voice_members["c_gone"] = in_call("u_d");

    const std::vector<PeopleRow> rows = people_rows(app);
    std::vector<std::string> order;
    for (const PeopleRow& row : rows) order.push_back(row.person.id);
    // Dee and Olga are in calls. Ann and Zed are Online, ordered by name. Ida, who is Idle, comes
    // last.
    EXPECT_EQ(order, (std::vector<std::string>{"u_d", "u_o", "u_a", "u_z", "u_i"}));
    EXPECT_EQ(rows[0].voice_channel, "c_gone");  // a channel not in the view model shows its id
    EXPECT_EQ(rows[1].voice_channel, "Huddle");
    EXPECT_FALSE(rows[2].voice_channel.has_value());
}

// The fingerprint is the first eight characters of the 64-character key. A person with no key gets
// no key part, and a default Person reads Online.
TEST(PeoplePanel, AStatusLineEndsWithTheFingerprintOfTheBoundKey) {
    Person bound;
    bound.status = Presence::Idle;
    bound.key = "0123abcd" + std::string(56, 'e');
    Person unbound;
    const struct {
        PeopleRow row;
        const char* line;
    } cases[] = {
        {{bound, std::nullopt}, "Idle \xC2\xB7 key 0123abcd"},
        {{bound, "Huddle"}, "\xF0\x9F\x94\x8A In voice \xC2\xB7 Huddle \xC2\xB7 key 0123abcd"},
        {{unbound, std::nullopt}, "Online"},
    };
    for (const auto& c : cases) EXPECT_EQ(person_status_line(c.row), c.line);
}

// One frame of the header, list and right panel of the demo conversation, painted offscreen.
class DemoConversation : public ::testing::Test {
  protected:
    // Seeds the demo document and selects the demo workspace and channel. It then checks that the
    // refresh kept that channel selected and produced messages. It opens a thread so that the
    // right panel shows the thread, and fixes a 1280×800 window at scale 1 before the breakpoints
    // are computed.
    void SetUp() override {
        automerge_doc::Document doc = testing::make_doc();
        ASSERT_TRUE(seed_demo_data(doc).has_value());
        app = testing::live_app();
        app.identity.local_user = default_local_user();
        app.selection.selected_workspace = "ws_acme";
        app.selection.selected_channel = "c_crit";
        refresh_view_model(app, doc);
        ASSERT_EQ(app.selection.selected_channel, "c_crit");
        ASSERT_FALSE(app.view.messages.empty());
        app.selection.open_thread = "m_concept";
        // The right panel is given an open animator so that it is drawn already open in the first
        // frame.
        app.layout.right_panel = open_panel_animator();
        app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
        update_breakpoints(app.layout, 1.0f);
    }

    // Paints the frame's parts of this helper; returns how many sampled points of the list area
    // differ from its background.
    int paint_frame() {
        // Hit targets accumulate across draws, so they are cleared first to make the targets
        // reflect only this frame.
        app.popups.hit_targets.clear();
        welm_ui::Scene scene;
        const welm_ui::Theme theme = welm_ui::Theme::dark();
        const welm_ui::Transform transform = welm_ui::Transform::identity();
        scene.fill(app.layout.window_rect, theme.window_background, transform);
        PaintContext paint{scene, transform, text, theme};
        welm_ui::DrawContext context;
        const welm_ui::Rect composer = composer_rect(app, text);
        // The list area runs from 60 below the window top down to 6 above the composer, between
        // the content's left and right edges.
        list = {content_left(app.layout), app.layout.window_rect.top + 60.0, content_right(app.layout), composer.top - 6.0};
        draw_conversation_header(app, paint);
        paint.push_clip(list);
        draw_message_list(app, paint, context, list);
        // This closes the clip pushed for the list. Without it the right panel would be clipped
        // too, and the layer depth check below would fail.
        scene.pop_layer();
        draw_right_panel(app, paint, context);
        EXPECT_EQ(scene.layer_depth(), 0u);

        welm_ui::OffscreenRenderer out(1280, 800);
        EXPECT_TRUE(out.render_resilient(scene, transform));
        // The background is sampled just inside the list's left edge at y 70, a point taken to be
        // empty list background.
        const std::uint32_t background = out.argb_at(static_cast<std::uint32_t>(list.left) + 2, 70);
        int inked = 0;
        // Only every third pixel in each direction is sampled, so the count is about a ninth of
        // the inked pixels.
        for (std::uint32_t y = static_cast<std::uint32_t>(list.top); y < static_cast<std::uint32_t>(list.bottom);
             y += 3) {
            for (std::uint32_t x = static_cast<std::uint32_t>(list.left); x < static_cast<std::uint32_t>(list.right);
                 x += 3) {
                if (out.argb_at(x, y) != background) ++inked;
            }
        }
        return inked;
    }

    // Collects the payloads of every hit target of one variant type K, in push order.
    template <class K>
    std::vector<K> targets() const {
        std::vector<K> out;
        for (const HitTarget& hit : app.popups.hit_targets) {
            if (const K* k = std::get_if<K>(&hit.target.value)) out.push_back(*k);
        }
        return out;
    }

    ChatApp app;
    welm_ui::TextRenderer text;
    welm_ui::Rect list;
};

TEST_F(DemoConversation, PaintsRowsAndPushesTheirTargets) {
    // More than 500 inked samples shows that rows were actually painted, not only the background.
    ASSERT_GT(paint_frame(), 500);
    EXPECT_FALSE(targets<UiTarget::Reaction>().empty());
    EXPECT_FALSE(targets<UiTarget::AddReaction>().empty());
    EXPECT_FALSE(targets<UiTarget::StartCall>().empty());
    EXPECT_FALSE(targets<UiTarget::CloseThread>().empty());  // the demo opens a thread
    for (const HitTarget& hit : app.popups.hit_targets) {
        EXPECT_FALSE(hit.rect.is_empty()) << ui_target_kind_name(hit.target);
    }
    EXPECT_GT(app.selection.list_content_height, 36.0);
    // Only rows on screen push targets: the list follows the newest message, and the messages
    // above the list's top have none until they are scrolled to.
    const auto message_targets = [&] {
        std::vector<const HitTarget*> out;
        for (const HitTarget& hit : app.popups.hit_targets) {
            if (std::holds_alternative<UiTarget::OpenThread>(hit.target.value) ||
                std::holds_alternative<UiTarget::MessageMenu>(hit.target.value) ||
                std::holds_alternative<UiTarget::Reaction>(hit.target.value)) {
                out.push_back(&hit);
            }
        }
        return out;
    };
    // Because the list sticks to the bottom, only rows that intersect the list area may have
    // pushed targets.
    for (const HitTarget* hit : message_targets()) {
        EXPECT_GT(hit->rect.bottom, list.top) << ui_target_kind_name(hit->target);
        EXPECT_LT(hit->rect.top, list.bottom) << ui_target_kind_name(hit->target);
    }
    // Requests a reveal and paints a frame. settle_list_scroll then centres the message and clears
    // the request.
    const auto shows = [&](std::string_view id) {
        app.selection.reveal_message = std::string(id);
        app.selection.reveal_pending = true;
        paint_frame();
    };
    shows("m_concept");
    const std::vector<UiTarget::OpenThread> threads = targets<UiTarget::OpenThread>();
    EXPECT_TRUE(std::any_of(threads.begin(), threads.end(), [](const auto& t) { return t.msg == "m_concept"; }));
    shows("m_me1");
    const std::vector<UiTarget::MessageMenu> menus = targets<UiTarget::MessageMenu>();
    EXPECT_TRUE(std::any_of(menus.begin(), menus.end(), [](const auto& t) { return t.msg == "m_me1"; }));
    // While writing is allowed, others' messages have their menu too (react, reply).
    EXPECT_TRUE(std::any_of(menus.begin(), menus.end(), [&](const auto& t) {
        // At least one menu target must belong to a message whose author is not the local user.
        return !is_self_id(app.identity, lookup_message(app, t.msg)->author);
    }));
}

// A message with many reactions keeps every chip in view: the chips wrap onto further lines and
// the row grows to hold them; past eight lines the rest are counted on one "+N" chip.
TEST_F(DemoConversation, ReactionChipsWrapAndTheRowHoldsThem) {
    // Closing the thread gives the list the panel's other layout, so only the main list is
    // checked.
    app.selection.open_thread.reset();
    // The loop ends at the last top-level message, which is taken as the newest row.
    Message* newest = nullptr;
    for (Message& m : app.view.messages) {
        if (!m.parent) newest = &m;
    }
    ASSERT_NE(newest, nullptr);
    // Encodes a code point of at least U+10000 as four UTF-8 bytes. For example, 0x1F400 becomes
    // F0 9F 90 80.
    const auto pictograph = [](char32_t c) {  // U+1F400 and on: four UTF-8 bytes
        return std::string{static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    };
    // With 40 reactions every chip fits. With 400 reactions the eight-line limit applies.
    for (const std::size_t count : {std::size_t{40}, std::size_t{400}}) {
        newest->reactions.clear();
        for (std::size_t i = 0; i < count; ++i) {
            newest->reactions.push_back(Reaction{pictograph(static_cast<char32_t>(0x1F400 + i)), {"u_kilda"}});
        }
        // Clears the cached rows so that the new reactions are laid out rather than reused from
        // the previous frame.
        app.memory.message_list_cache = MessageListCache{};  // the rows are made again
        paint_frame();
        std::vector<welm_ui::Rect> chips;
        std::optional<welm_ui::Rect> add;
        for (const HitTarget& hit : app.popups.hit_targets) {
            if (const auto* r = std::get_if<UiTarget::Reaction>(&hit.target.value); r && r->msg == newest->id) {
                chips.push_back(hit.rect);
            }
            if (const auto* a = std::get_if<UiTarget::AddReaction>(&hit.target.value); a && a->msg == newest->id) {
                add = hit.rect;
            }
        }
        ASSERT_TRUE(add) << count;
        chips.push_back(*add);
        // With 40 reactions there are 40 chips plus the add button. With 400 there are more than
        // 40 but fewer than 400, because the overflow is folded into one "+N" chip.
        if (count == 40) {
            EXPECT_EQ(chips.size(), count + 1);
        } else {
            EXPECT_GT(chips.size(), 40u);
            EXPECT_LT(chips.size(), count);
        }
        double lowest = 0.0;
        for (std::size_t i = 0; i < chips.size(); ++i) {
            const welm_ui::Rect& chip = chips[i];
            EXPECT_GE(chip.left, list.left) << i;
            EXPECT_LE(chip.right, list.right) << i;
            EXPECT_GE(chip.top, list.top) << i;
            EXPECT_LE(chip.bottom, list.bottom) << i;
            lowest = std::max(lowest, chip.bottom);
            // Each chip is compared with every earlier one. Two rectangles count as apart when one
            // lies wholly left of, right of, above or below the other.
            for (std::size_t j = 0; j < i; ++j) {
                const welm_ui::Rect& other = chips[j];
                const bool apart = chip.right <= other.left || other.right <= chip.left ||
                                   chip.bottom <= other.top || other.bottom <= chip.top;
                EXPECT_TRUE(apart) << i << " and " << j;
            }
        }
        // Eight lines at most, 32 apart.
        EXPECT_LE(lowest - chips.front().top, 7 * 32.0 + 26.0 + 0.01) << count;
    }
}

TEST_F(DemoConversation, EditingScrolledUpAndEmpty) {
    // The message being edited gets the edit box and loses its menu target.
    app.selection.editing_message = "m_me1";
    app.inputs.edit_input.set_text("changed text");
    app.selection.stick_to_bottom = false;
    // The scroll offset is clamped to the content height minus the list height, so the oldest
    // message sits at the list top. This is what the check on scroll_offset below expects.
    app.selection.scroll_offset = 1e9;  // far above the oldest message: clamped
    app.selection.open_thread.reset();  // the people panel
    ASSERT_GT(paint_frame(), 500);
    EXPECT_EQ(targets<UiTarget::EditSave>().size(), 1u);
    EXPECT_EQ(targets<UiTarget::EditCancel>().size(), 1u);
    EXPECT_EQ(targets<UiTarget::FocusEdit>().size(), 1u);
    EXPECT_TRUE(app.inputs.edit_input.focused());
    for (const auto& menu : targets<UiTarget::MessageMenu>()) EXPECT_NE(menu.msg, "m_me1");
    EXPECT_EQ(targets<UiTarget::JumpToLatest>().size(), 1u);
    EXPECT_FALSE(app.selection.stick_to_bottom);
    // The offset equals the largest scroll possible, which shows that 1e9 was clamped rather than
    // kept.
    EXPECT_DOUBLE_EQ(app.selection.scroll_offset, app.selection.list_content_height - list.height());
    // Expects two panel toggles: one in the header and the close button of the people panel.
    EXPECT_EQ(targets<UiTarget::ToggleRightFlap>().size(), 2u);  // the header pill and the panel's close

    // A channel without messages shows the empty state.
    app.view.messages.clear();
    app.popups.hit_targets.clear();
    // Even with no messages the list area must show some ink, the empty state, though fewer than
    // 500 samples.
    EXPECT_GT(paint_frame(), 30);
    EXPECT_TRUE(targets<UiTarget::Reaction>().empty());
}

// Expects the compact panel's close target to be the wider back button up to a text scale of 1.25,
// and a narrower one above it.
TEST_F(DemoConversation, CompactThreadHasBackButtonUpToScale125) {
    app.layout.compact = true;
    app.layout.right_panel.override_open = true;
    // Paints only the right panel at the given text scale and returns the width of its CloseThread
    // target. The width is 0 when none was pushed.
    const auto close_width = [&](float scale) {
        app.layout.text_scale = scale;
        app.popups.hit_targets.clear();
        welm_ui::Scene scene;
        const welm_ui::Theme theme = welm_ui::Theme::dark();
        PaintContext paint{scene, welm_ui::Transform::identity(), text, theme};
        welm_ui::DrawContext context;
        draw_right_panel(app, paint, context);
        for (const HitTarget& hit : app.popups.hit_targets) {
            if (std::holds_alternative<UiTarget::CloseThread>(hit.target.value)) return hit.rect.width();
        }
        return 0.0;
    };
    EXPECT_NEAR(close_width(1.25f), 66.0, 1e-9);       // "← Back"
    // At scale 1.3 the width is 44 × 1.2 = 52.8, not 44 × 1.3.
    EXPECT_NEAR(close_width(1.3f), 44.0 * 1.2, 1e-9);  // "✕"
}

}  // namespace
}  // namespace chat
