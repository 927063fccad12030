// The bar that tells the user what the store has to say: what it shows, that a click closes it,
// and that a later problem shows again.
#include "welm_ui/store_notice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace welm_ui {
namespace {

// Draws the notice into a 640 x 400 window; whether the bar's colour is where the bar goes.
bool shows_bar(StoreNotice& notice, TextRenderer& renderer) {
    const Theme theme = Theme::dark();
    Scene scene;
    DrawContext context;
    Painter painter{scene, Transform::identity(), renderer, theme, context};
    notice.draw(painter, Rect{0, 0, 640, 400});
    OffscreenRenderer out(640, 400);
    if (!out.render_resilient(scene, Transform::identity())) return false;
    const std::uint32_t p = out.argb_at(320, 2);
    const auto channel = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return std::abs(static_cast<int>((p >> 16) & 0xFF) - channel(theme.danger.r)) <= 2 &&
           std::abs(static_cast<int>((p >> 8) & 0xFF) - channel(theme.danger.g)) <= 2 &&
           std::abs(static_cast<int>(p & 0xFF) - channel(theme.danger.b)) <= 2;
}

bool click(StoreNotice& notice, Point at, double scale = 1.0) {
    notice.handle_event(PointerMoveEvent{Point{at.x * scale, at.y * scale}}, scale);
    const bool took = notice.handle_event(PointerButtonEvent{0, false}, scale);
    notice.handle_event(PointerButtonEvent{0, true}, scale);
    return took;
}

TEST(StoreNotice, ShowsTheNewestProblemUntilClickedAway) {
    TextRenderer renderer;
    StoreNotice notice;
    EXPECT_FALSE(notice.update({}));
    EXPECT_FALSE(notice.text());
    EXPECT_FALSE(shows_bar(notice, renderer));
    EXPECT_FALSE(click(notice, {320, 5}));

    EXPECT_TRUE(notice.update({"part of the store is damaged"}));
    EXPECT_FALSE(notice.update({"part of the store is damaged"}));
    EXPECT_EQ(notice.text(), "part of the store is damaged");
    EXPECT_TRUE(shows_bar(notice, renderer));
    // A click below the bar is the application's; one on it closes the bar (at any scale).
    EXPECT_FALSE(click(notice, {320, 300}));
    EXPECT_TRUE(notice.text());
    EXPECT_TRUE(click(notice, {320, 5}, 2.0));
    EXPECT_FALSE(notice.text());
    EXPECT_FALSE(shows_bar(notice, renderer));
    EXPECT_FALSE(click(notice, {320, 5}));

    // A later problem shows again, alone; problems not yet seen are counted.
    EXPECT_TRUE(notice.update({"part of the store is damaged", "cannot save"}));
    EXPECT_EQ(notice.text(), "cannot save");
    EXPECT_TRUE(notice.update({"part of the store is damaged", "cannot save", "cannot save again"}));
    EXPECT_EQ(notice.text(), "cannot save again (and 1 more problem with the stored document)");
    EXPECT_TRUE(shows_bar(notice, renderer));
}

}  // namespace
}  // namespace welm_ui
