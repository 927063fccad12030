// The composer's height follows its draft, measured with the project's pinned fonts.
#include <gtest/gtest.h>

#include "app/chat_app.h"
#include "app/tests/app_test_support.h"
#include "app/window_layout.h"
#include "welm_ui/text.h"

namespace chat {
namespace {

// One line of draft gives a 76-high box whose bottom sits 12 above the 800 window edge (788),
// running from x 330 to 1266.
TEST(ComposerRect, GrowsWithTheDraftWithinItsBounds) {
    ChatApp app = testing::live_app();
    app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    welm_ui::TextRenderer text;

    app.view.draft_text = "One line";
    EXPECT_EQ(composer_rect(app, text), (welm_ui::Rect{316.0 + 14.0, 800.0 - 12.0 - 76.0, 1280.0 - 14.0, 788.0}));

    app.view.draft_text.clear();
    // 400 repetitions of "word " are far more than the box can show, so the height stops at the
    // 200 cap.
    for (int i = 0; i < 400; ++i) app.view.draft_text += "word ";
    EXPECT_DOUBLE_EQ(composer_rect(app, text).height(), 200.0);

    // Three explicit lines must land strictly between the one-line height and the cap, so line
    // breaks alone grow the box.
    app.view.draft_text = "a\nb\nc";
    const double three_lines = composer_rect(app, text).height();
    EXPECT_GT(three_lines, 76.0);
    EXPECT_LT(three_lines, 200.0);
}

}  // namespace
}  // namespace chat
