// Popup placement and the targets the popups push, measured with the project's pinned fonts.
#include "app/chat_app.h"
#include "app/popups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/app_test_support.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

using welm_ui::Point;
using welm_ui::Rect;

// place_popup keeps an 8-unit margin inside the window by pulling an overflowing popup back. For
// example, anchor x 990 with width 320 gives 1000 - 320 - 8 = 672, and anchor y -50 becomes 8. A
// popup wider or taller than the window less both margins is pinned to 8 on that axis. At exactly
// 320 + 16 = 336 wide, the pull-back also lands on 8. An offset window uses its own right and
// bottom: 650 - 328 = 322.
TEST(PlacePopup, KeepsTheMarginAndPinsLargePopupsToTheTopLeft) {
    const struct {
        const char* name;
        Rect window;
        double w, h;
        Point anchor;
        Point expect;
    } cases[] = {
        {"inside", {0, 0, 1000, 800}, 320, 300, {100, 120}, {100, 120}},
        {"near the right edge", {0, 0, 1000, 800}, 320, 300, {990, 100}, {1000 - 328, 100}},
        {"near the bottom edge", {0, 0, 1000, 800}, 320, 300, {100, 790}, {100, 800 - 308}},
        {"near the left and top edges", {0, 0, 1000, 800}, 320, 300, {2, -50}, {8, 8}},
        {"wider than the window", {0, 0, 300, 800}, 320, 300, {200, 100}, {8, 100}},
        {"taller than the window", {0, 0, 1000, 500}, 320, 617.7, {100, 300}, {100, 8}},
        {"window not at the origin", {50, 40, 650, 640}, 320, 300, {640, 630}, {650 - 328, 640 - 308}},
        {"exactly fitting", {0, 0, 336, 316}, 320, 300, {100, 100}, {8, 8}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_popup(c.window, c.w, c.h, c.anchor), c.expect) << c.name;
    }
}

// Members are initialized in declaration order, so the scene, renderer and theme exist before
// paint, which is built from them.
struct Painting {
    welm_ui::Scene scene;
    welm_ui::TextRenderer text;
    welm_ui::Theme theme = welm_ui::Theme::dark();
    PaintContext paint{scene, welm_ui::Transform::identity(), text, theme};
};

// Collects the emoji of EmojiChoice targets in drawing order, skipping the dismiss target and any
// other kind.
std::vector<std::string> emoji_of(const std::vector<HitTarget>& targets) {
    std::vector<std::string> out;
    for (const HitTarget& t : targets) {
        if (const auto* e = std::get_if<UiTarget::EmojiChoice>(&t.target.value)) out.push_back(e->emoji);
    }
    return out;
}

TEST(EmojiGrid, SevenColumnsOfCellsWithOneTargetEach) {
    Painting p;
    std::vector<HitTarget> targets;
    const std::vector<std::string_view> emoji = {"1", "2", "3", "4", "5", "6", "7", "8"};
    double y = 64.0;
    draw_emoji_grid(p.paint, emoji, 12.0, y, targets);
    // Cell pitch is the grid's 296 units split into seven columns, about 42.29 each. Each cell's
    // target is 4 smaller than the pitch, leaving a gap to the next cell.
    const double c = 296.0 / 7.0;
    ASSERT_EQ(targets.size(), 8u);
    EXPECT_EQ(targets[0].rect, (Rect{12, 64, 12 + c - 4, 64 + c - 4}));
    EXPECT_EQ(targets[6].rect, (Rect{12 + 6 * c, 64, 12 + 7 * c - 4, 64 + c - 4}));
    // The eighth emoji wraps to the start of the second row, one pitch lower.
    EXPECT_EQ(targets[7].rect, (Rect{12, 64 + c, 12 + c - 4, 64 + 2 * c - 4}));
    EXPECT_EQ(targets[7].target, UiTarget(UiTarget::EmojiChoice{"8"}));
    // Two rows advance y by two pitches, plus 6 below the grid.
    EXPECT_DOUBLE_EQ(y, 64 + 2 * c + 6);

    double empty_y = 10.0;
    draw_emoji_grid(p.paint, {}, 12.0, empty_y, targets);
    // With no emoji, no row is drawn, and y only moves by the 6 below the grid.
    EXPECT_DOUBLE_EQ(empty_y, 16.0);
}

TEST(EmojiPicker, DismissThenEveryEmojiOfTheTable) {
    Painting p;
    ChatApp app = testing::live_app();
    app.layout.window_rect = {0, 0, 300, 700};
    app.popups.emoji_picker_open = true;
    app.popups.emoji_anchor = {200, 40};
    draw_emoji_picker(app, p.paint);
    ASSERT_FALSE(app.popups.hit_targets.empty());
    // The first target is a dismiss spanning the whole window, pushed before any emoji cell.
    EXPECT_EQ(app.popups.hit_targets.front(), (HitTarget{app.layout.window_rect, UiTarget::Dismiss{}}));
    const std::vector<std::string> emoji = emoji_of(app.popups.hit_targets);
    ASSERT_EQ(emoji.size(), 54u);
    EXPECT_EQ(emoji[0], "👍");
    EXPECT_EQ(emoji[2], "\u2764\uFE0F");
    EXPECT_EQ(emoji[6], "😀");
    EXPECT_EQ(emoji[53], "🧩");
    // A window narrower than the picker pins it to the left margin: the grid starts at 8 + 12.
    EXPECT_DOUBLE_EQ(app.popups.hit_targets[1].rect.left, 20.0);
    // The 700-tall window leaves the anchor's y of 40 in place, and the grid starts 64 below the
    // popup's top.
    EXPECT_DOUBLE_EQ(app.popups.hit_targets[1].rect.top, 40.0 + 64.0);

    app.popups.hit_targets.clear();
    app.popups.emoji_picker_open = false;
    // A closed picker draws nothing and pushes no targets.
    draw_emoji_picker(app, p.paint);
    EXPECT_TRUE(app.popups.hit_targets.empty());
}

TEST(EditHistory, AMessageThatIsGoneLeavesOnlyTheDismissTarget) {
    Painting p;
    ChatApp app = testing::live_app();
    app.layout.window_rect = {0, 0, 1000, 800};
    // m_gone names no message in the live app's state, so the popup offers only the way out.
    app.selection.history_message = "m_gone";
    draw_edit_history(app, p.paint);
    ASSERT_EQ(app.popups.hit_targets.size(), 1u);
    EXPECT_EQ(app.popups.hit_targets[0].target, UiTarget(UiTarget::Dismiss{}));
}

// Counts AttachPick targets, one per picker row drawn.
std::size_t picks_of(const std::vector<HitTarget>& targets) {
    return static_cast<std::size_t>(std::count_if(targets.begin(), targets.end(), [](const HitTarget& t) {
        return std::holds_alternative<UiTarget::AttachPick>(t.target.value);
    }));
}

TEST(AttachmentPicker, RowsFollowTheTextScaleAndNeedNoPendingImport) {
    Painting p;
    ChatApp app = testing::live_app();
    app.layout.window_rect = {0, 0, 1280, 800};
    app.attachments.attachment_popover_open = true;
    // Nine files are more than any scale below can show, so the row count shows the limit each
    // scale sets.
    for (int i = 0; i < 9; ++i) {
        app.attachments.picker_entries.push_back(AttachableFile{"/files/f" + std::to_string(i) + ".png",
                                                    "f" + std::to_string(i) + ".png", 1024, false});
    }
    const struct {
        float scale;
        std::size_t rows;
    } cases[] = {{1.0f, 6}, {1.3f, 4}, {1.6f, 2}};
    for (const auto& c : cases) {
        app.popups.hit_targets.clear();
        app.layout.text_scale = c.scale;
        p.text.set_text_scale(c.scale);
        draw_attachment_picker(app, p.paint);
        EXPECT_EQ(app.popups.hit_targets.front().target, UiTarget(UiTarget::Dismiss{})) << c.scale;
        EXPECT_EQ(picks_of(app.popups.hit_targets), c.rows) << c.scale;
    }
    app.popups.hit_targets.clear();
    app.layout.text_scale = 1.0f;
    draw_attachment_picker(app, p.paint);
    // Seven targets: the dismiss and six rows, the first row for /files/f0.png.
    ASSERT_EQ(app.popups.hit_targets.size(), 7u);
    EXPECT_EQ(app.popups.hit_targets[1].target, UiTarget(UiTarget::AttachPick{"/files/f0.png"}));
    // Rows are 52 apart and the popup stays inside the window's margin.
    EXPECT_DOUBLE_EQ(app.popups.hit_targets[2].rect.top - app.popups.hit_targets[1].rect.top, 52.0);
    EXPECT_GE(app.popups.hit_targets[1].rect.left, 12.0 + 6.0);

    app.popups.hit_targets.clear();
    // With an import pending, only the dismiss target is pushed and no file row is offered.
    app.attachments.pending_import = PendingImport{};
    draw_attachment_picker(app, p.paint);
    EXPECT_EQ(picks_of(app.popups.hit_targets), 0u);
    EXPECT_EQ(app.popups.hit_targets.size(), 1u);
}

// With no menu, drawing leaves context_menu empty. With one open, drawing must leave it as it was,
// subject and position included.
TEST(ContextMenuPopup, DrawnAndPutBackUnchanged) {
    Painting p;
    ChatApp app = testing::live_app();
    welm_ui::DrawContext context;
    draw_context_menu_popup(app, p.paint, context);
    EXPECT_FALSE(app.popups.context_menu);

    OpenContextMenu menu;
    menu.menu.push("Rename", {}, false, "edit");
    menu.menu.open_at(10.0f, 20.0f);
    menu.subject = MenuSubject{MenuSubject::Kind::Channel, "c_1"};
    menu.items = {Command::RenameChannel};
    app.popups.context_menu = std::move(menu);
    draw_context_menu_popup(app, p.paint, context);
    ASSERT_TRUE(app.popups.context_menu);
    EXPECT_EQ(app.popups.context_menu->subject.id, "c_1");
    EXPECT_EQ(app.popups.context_menu->menu.position, (Point{10, 20}));
    EXPECT_TRUE(app.has_open_popup());
    // While the menu is open, popup_rect is the menu's own rect.
    EXPECT_EQ(app.popup_rect(), app.popups.context_menu->menu.rect());
    // Closing the menu in place empties popup_rect even though context_menu still holds it.
    app.popups.context_menu->menu.close();
    EXPECT_FALSE(app.popup_rect());
}

}  // namespace
}  // namespace chat
