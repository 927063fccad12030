// The message list's kept rows: the summed heights, the rows following the view model's changes
// as a rebuild would, and a long channel drawn row by row on screen giving the same pixels and
// the same targets as drawing and measuring every row.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/chat_app.h"
#include "app/message_list.h"
#include "app/message_rows.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "doc/messages.h"
#include "doc/structure.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

// RowHeights is checked against a plain vector walked from the top after each kind of change:
// none, a bulk assign, pushes and in-place sets.
TEST(RowHeights, SumsAndFindsRowsAsAPlainWalkWould) {
    RowHeights heights;
    std::vector<double> plain;
    // For every row r, before(r) must equal the sum of the rows above it, and row_at must map
    // points inside row r back to r; r may equal size(), where before gives the full height.
    const auto check = [&](const char* step) {
        ASSERT_EQ(heights.size(), plain.size()) << step;
        double above = 0.0;
        for (std::size_t r = 0; r <= plain.size(); ++r) {
            EXPECT_NEAR(heights.before(r), above, 1e-9) << step << " row " << r;
            if (r < plain.size()) {
                // Just inside the row's top and bottom, and exactly on its top.
                EXPECT_EQ(heights.row_at(above + 0.25), r) << step;
                EXPECT_EQ(heights.row_at(above + plain[r] - 0.25), r) << step;
                if (r > 0) {
                    // The exact-top check is made only for rows after the first; a top shared with
                    // the row above must belong to the lower row.
                    EXPECT_EQ(heights.row_at(above), r) << step;
                }
                above += plain[r];
            }
        }
        // Offsets above the list map to row 0 and offsets past the end map to size(), one past the
        // last row.
        EXPECT_EQ(heights.row_at(-5.0), 0u) << step;
        EXPECT_EQ(heights.row_at(above + 1.0), plain.size()) << step;
    };
    // On an empty list, before(0) must be 0 and row_at(1.0) must equal size(), which is 0.
    check("empty");
    // Heights 7 + (i * 13) % 40 vary irregularly: 7, 20, 33, 46, 19, … so before(2) is 27 and
    // row_at(27.25) is 2.
    for (int i = 0; i < 37; ++i) plain.push_back(7.0 + (i * 13) % 40);
    heights.assign(plain);
    check("assigned");
    for (int i = 0; i < 21; ++i) {
        plain.push_back(3.5 + i);
        heights.push_back(plain.back());
    }
    check("grown");
    // Rows 0, 5 and 31 lie in the assigned run and 57 is the last pushed row, 37 + 21 - 1.
    for (std::size_t r : {0u, 5u, 31u, 57u}) {
        plain[r] = 100.0 + static_cast<double>(r);
        heights.set(r, plain[r]);
    }
    check("changed");
}

// Callers pass an empty id here and give the id to insert_message instead.
Message message(std::string id, std::string author, std::int64_t ts, std::string text,
                std::optional<std::string> parent = std::nullopt) {
    Message m;
    m.id = std::move(id);
    m.author = std::move(author);
    m.ts = ts;
    m.text = std::move(text);
    m.parent = std::move(parent);
    return m;
}

// What the rows are, written out.
std::vector<std::string> rows_of(ChatApp& app) {
    // The kept rows are synced first; each is written out with its message id, header flag,
    // body_key and the message's reply count.
    sync_message_rows(app);
    std::vector<std::string> out;
    for (const ListRow& row : app.memory.message_list_cache.rows) {
        out.push_back(app.view.messages[row.message].id + (row.header ? " header " : " ") + std::to_string(row.body_key) +
                      " replies " + std::to_string(thread_replies(app, app.view.messages[row.message].id).size()));
    }
    return out;
}

// One app keeps its rows across all the steps, while a fresh app builds its rows from the same
// messages each time; the two descriptions must match after every step.
TEST(MessageRows, FollowTheViewModelAsARebuildWould) {
    automerge_doc::Document doc = testing::make_doc();
    testing::small_world(doc);
    for (int i = 0; i < 5; ++i) {
        // Five messages at ts 100 to 104: the first three by u_me, the last two by u_ann.
        ASSERT_TRUE(insert_message(doc, "c_a1", "m_" + std::to_string(i),
                                   message("", i < 3 ? "u_me" : "u_ann", 100 + i, "text " + std::to_string(i))));
    }
    ChatApp app = testing::live_app();
    app.selection.selected_workspace = "ws_a";
    const struct {
        const char* step;
        std::function<void()> run;
    } steps[] = {
        {"first", [] {}},
        {"a message in the same group", [&] { (void)insert_message(doc, "c_a1", "m_5", message("", "u_ann", 110, "hi")); }},
        {"a message after a pause", [&] { (void)insert_message(doc, "c_a1", "m_6", message("", "u_ann", 900, "later")); }},
        {"the first reply", [&] { (void)insert_message(doc, "c_a1", "m_r", message("", "u_me", 901, "re", "m_1")); }},
        {"a reaction and an edit", [&] {
             (void)add_reaction(doc, "c_a1", "m_2", "\xF0\x9F\x91\x8D", "u_ann");
             (void)edit_message_text(doc, "c_a1", "m_3", "a longer text than before", 950);
         }},
        {"a deletion", [&] { delete_message(doc, "c_a1", "m_4"); }},
    };
    for (const auto& step : steps) {
        step.run();
        // The document change reaches the rows only through refresh_view_model, and rows_of then
        // syncs them.
        refresh_view_model(app, doc);
        const std::vector<std::string> kept = rows_of(app);
        // The fresh app starts with no kept rows, so its rows are a full build from the current
        // messages.
        ChatApp fresh = testing::live_app();
        fresh.view.messages = app.view.messages;
        EXPECT_EQ(kept, rows_of(fresh)) << step.step;
    }
}

// A long channel: authors in runs, wrapped and multi-line texts, mentions (some of the local
// user), reactions, replies, edits and files.
void long_channel(automerge_doc::Document& doc, int count) {
    testing::small_world(doc);
    const char* const authors[] = {"u_me", "u_ann", "u_ann", "u_me", "u_bob"};
    for (int i = 0; i < count; ++i) {
        std::string text = "Message " + std::to_string(i) + ": the build is green again \xF0\x9F\x91\x8D";
        if (i % 4 == 1) text += " and a much longer thought that wraps onto another line, maybe two, at this width";
        if (i % 9 == 2) text += "\nwith a second paragraph";
        // authors[(i / 3) % 5] gives three messages per entry; the two adjacent u_ann entries make
        // runs of six, e.g. messages 3 to 8 are all by u_ann; timestamps are 120 apart.
        Message m = message("", authors[(i / 3) % 5], 1'000'000 + i * 120, text);
        // Every sixth message replies to the one five before it, e.g. m_5 to m_0, so the parent is
        // always already inserted.
        if (i % 6 == 5) m.parent = "m_" + std::to_string(i - 5);
        // Every fifth message mentions someone, the local user on multiples of ten and u_ann
        // otherwise.
        if (i % 5 == 0) m.mentions.push_back(Mention{i % 10 == 0 ? "u_me" : "u_ann", 0, 7, false});
        if (i % 3 == 0) m.reactions.push_back(Reaction{"\xF0\x9F\x8E\x89", {"u_ann"}});
        if (i % 7 == 3) m.history.push_back(EditHistoryEntry{1, "before"});
        // A message is marked edited exactly when it got a history entry.
        m.edited = i % 7 == 3;
        if (i % 11 == 4) m.attachment = FileAttachment{"notes.txt", std::string(64, 'b'), 1234};
        ASSERT_TRUE(insert_message(doc, "c_a1", "m_" + std::to_string(i), m));
    }
}

// One app drawn with the rows on screen only, one with every row measured and drawn.
struct ListPair {
    ChatApp shown = testing::live_app();
    ChatApp every = testing::live_app();
    welm_ui::TextRenderer text;
    welm_ui::Rect list;

    explicit ListPair(const automerge_doc::Document& doc) {
        for (ChatApp* app : {&shown, &every}) {
            app->selection.selected_workspace = "ws_a";
            app->layout.window_rect = {0.0, 0.0, 1100.0, 700.0};
            // A 1100 by 700 window at scale 1.0 fixes the content columns that draw uses.
            update_breakpoints(app->layout, 1.0f);
            refresh_view_model(*app, doc);
        }
    }

    // The list area's pixels and the targets in it.
    std::pair<std::vector<std::uint32_t>, std::vector<std::string>> draw(ChatApp& app, ListRows which) {
        app.popups.hit_targets.clear();
        welm_ui::Scene scene;
        const welm_ui::Theme theme = welm_ui::Theme::dark();
        const welm_ui::Transform transform = welm_ui::Transform::identity();
        // The window background is filled first, so pixels outside any row match between the two
        // apps.
        scene.fill(app.layout.window_rect, theme.window_background, transform);
        PaintContext paint{scene, transform, text, theme};
        welm_ui::DrawContext context;
        // The list runs from 60 below the window's top to 6 above the composer, between the
        // content columns; it is stored so the target filter below uses the same area.
        list = {content_left(app.layout), app.layout.window_rect.top + 60.0, content_right(app.layout), composer_rect(app, text).top - 6.0};
        paint.push_clip(list);
        draw_message_list(app, paint, context, list, which);
        // This pops the clip layer pushed before the list was drawn.
        scene.pop_layer();
        welm_ui::OffscreenRenderer out(1100, 700);
        EXPECT_TRUE(out.render_resilient(scene, transform));
        cairo_surface_t* surface = out.surface();
        cairo_surface_flush(surface);
        const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
        // The stride is in bytes and may include padding, so it is divided by 4 for 32-bit pixels
        // and each row is copied as exactly 1100 pixels.
        const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4;
        std::vector<std::uint32_t> pixels;
        for (std::size_t y = 0; y < 700; ++y) pixels.insert(pixels.end(), data + y * stride, data + y * stride + 1100);
        std::vector<std::string> targets;
        for (const HitTarget& hit : app.popups.hit_targets) {
            // Targets wholly above or below the list are dropped; one that only touches an edge
            // counts as outside.
            if (hit.rect.bottom <= list.top || hit.rect.top >= list.bottom) continue;
            targets.push_back(ui_target_action_id(hit.target) + " " + std::to_string(hit.rect.top));
        }
        return {std::move(pixels), std::move(targets)};
    }

    // Pixels are compared one by one and targets in order with their tops; stick_to_bottom is
    // compared after drawing, so any change drawing makes to it must also agree.
    void expect_same(const std::string& step) {
        const auto [shown_pixels, shown_targets] = draw(shown, ListRows::OnScreen);
        const auto [every_pixels, every_targets] = draw(every, ListRows::Every);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < shown_pixels.size(); ++i) differing += shown_pixels[i] != every_pixels[i];
        EXPECT_EQ(differing, 0u) << step;
        EXPECT_EQ(shown_targets, every_targets) << step;
        // A non-empty target list keeps the comparison from passing when nothing was drawn.
        EXPECT_FALSE(shown_targets.empty()) << step;
        EXPECT_EQ(shown.selection.stick_to_bottom, every.selection.stick_to_bottom) << step;
    }

    // The same change is applied to both apps, so they stay in the same state between comparisons.
    void both(const std::function<void(ChatApp&)>& f) {
        f(shown);
        f(every);
    }
};

TEST(MessageListOnScreen, ALongChannelLooksAsIfEveryRowWereDrawn) {
    automerge_doc::Document doc = testing::make_doc();
    long_channel(doc, 600);
    ListPair pair(doc);
    pair.expect_same("the newest messages");
    // Scrolled up frame by frame, three wheel notches each, far enough to pass many screens.
    for (int frame = 1; frame <= 24; ++frame) {
        pair.both([](ChatApp& app) {
            // Three notches of 44 per frame, so 24 frames move 24 × 132 = 3168 up; stick_to_bottom
            // is cleared so the offset is not replaced by the newest messages.
            app.selection.scroll_offset += 3 * 44.0;
            app.selection.stick_to_bottom = false;
        });
        pair.expect_same("scrolled up, frame " + std::to_string(frame));
    }
    // A message far up revealed, then scrolled down from there.
    pair.both([](ChatApp& app) {
        app.selection.reveal_message = "m_30";
        app.selection.reveal_pending = true;
    });
    pair.expect_same("m_30 revealed");
    for (int frame = 1; frame <= 10; ++frame) {
        // Two notches per frame, so ten frames come back 880 towards the newest.
        pair.both([](ChatApp& app) { app.selection.scroll_offset -= 2 * 44.0; });
        pair.expect_same("down from m_30, frame " + std::to_string(frame));
    }
    // The oldest message at the top, and a new message arriving while scrolled up.
    pair.both([](ChatApp& app) { app.selection.scroll_offset += 1e9; });
    pair.expect_same("the oldest messages");
    // Its timestamp 9'000'000 is later than every long_channel message, the last of which is
    // 1'000'000 + 599 × 120, so it becomes the newest.
    ASSERT_TRUE(insert_message(doc, "c_a1", "m_late", message("", "u_ann", 9'000'000, "a late message")));
    pair.both([&](ChatApp& app) { refresh_view_model(app, doc); });
    pair.expect_same("a message arrived while scrolled up");
    // Back to the newest.
    pair.both([](ChatApp& app) {
        app.selection.scroll_offset = 0.0;
        app.selection.stick_to_bottom = true;
    });
    pair.expect_same("back to the newest");
}

}  // namespace
}  // namespace chat
