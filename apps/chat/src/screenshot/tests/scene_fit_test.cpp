// The screenshot scenes painted at the window sizes and text scales a new user meets, probed
// for content that is hidden, off the window or unreachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/rail_sidebar.h"
#include "app/ui_target.h"
#include "app/window_layout.h"
#include "render_call/floating_call_view.h"
#include "screenshot/shot.h"
#include "welm_ui/offscreen.h"

namespace chat {

// Failures name the target rather than dump its bytes.
void PrintTo(const UiTarget& target, std::ostream* os) {
    *os << ui_target_debug(target);
}

namespace {

using welm_ui::Rect;

struct Size {
    std::uint32_t width;
    std::uint32_t height;
    float scale;
};

std::string describe(std::string_view scene, const Size& size) {
    return std::string(scene) + " at " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " scale " + std::to_string(size.scale);
}

ShotFrame paint(std::string_view scene, const Size& size) {
    return paint_shot(scene, {size.width, size.height},
                      welm_ui::Theme::dark().with_text_scale(size.scale));
}

const HitTarget* find_target(const ChatApp& app, const UiTarget& target) {
    for (const HitTarget& hit : app.popups.hit_targets) {
        if (hit.target == target) return &hit;
    }
    return nullptr;
}

welm_ui::Point centre(const Rect& r) {
    return {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::uint32_t argb(welm_ui::Color c) {
    const auto b = [](float v) { return static_cast<std::uint32_t>(v * 255.0f + 0.5f); };
    return 0xFF000000u | (b(c.r) << 16) | (b(c.g) << 8) | b(c.b);
}

void render(ShotFrame& frame, welm_ui::OffscreenRenderer& out) {
    EXPECT_TRUE(out.render_resilient(frame.scene, welm_ui::Transform::identity()));
}

// An open thread that fills the window lies above the docked sidebar: its own controls take the
// clicks and the rail is not painted over it. Wide, the thread sits beside the sidebar.
TEST(SceneFit, ThreadFillingTheWindowLiesAboveTheSidebar) {
    struct Case {
        Size size;
        bool fills_window;
    };
    const Case cases[] = {
        {{1280, 800, 1.0f}, false}, {{900, 800, 1.0f}, true}, {{800, 600, 1.0f}, true},
        {{1280, 800, 1.5f}, true},  {{480, 800, 1.0f}, true},
    };
    const welm_ui::Theme theme = welm_ui::Theme::dark();
    for (const Case& c : cases) {
        SCOPED_TRACE(describe("thread-narrow", c.size));
        ShotFrame frame = paint("thread-narrow", c.size);
        const ChatApp& app = frame.app;
        const HitTarget* close = find_target(app, UiTarget::CloseThread{});
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(hit_test(app.popups, centre(close->rect)), UiTarget(UiTarget::CloseThread{}));

        const welm_ui::Point inbox{34.0, 40.0};  // the middle of the rail's Inbox button
        welm_ui::OffscreenRenderer out(c.size.width, c.size.height);
        render(frame, out);
        if (c.fills_window) {
            EXPECT_NE(hit_test(app.popups, inbox), UiTarget(UiTarget::Inbox{}));
            EXPECT_EQ(find_target(app, UiTarget::ToggleLeftFlap{}), nullptr);
            EXPECT_EQ(out.argb_at(4, 400), argb(theme.panel_surface));
        } else {
            EXPECT_EQ(hit_test(app.popups, inbox), UiTarget(UiTarget::Inbox{}));
            EXPECT_EQ(out.argb_at(4, 400), argb(theme.rail_surface));
        }
    }
}

// The scenes' context menus open at their place when it fits and are kept inside the window
// when it does not.
TEST(SceneFit, SceneMenusOpenInsideTheWindow) {
    struct Case {
        std::string_view scene;
        Size size;
        bool at_given_place;
    };
    const Case cases[] = {
        {"context", {1280, 800, 1.0f}, true},  {"context", {800, 600, 1.0f}, true},
        {"context", {480, 320, 1.25f}, false}, {"msgmenu", {1280, 800, 1.0f}, true},
        {"msgmenu", {480, 800, 1.0f}, false},  {"msgmenu", {800, 600, 1.5f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.scene, c.size));
        const ShotFrame frame = paint(c.scene, c.size);
        ASSERT_TRUE(frame.app.popups.context_menu.has_value());
        const ContextMenu& menu = frame.app.popups.context_menu->menu;
        EXPECT_TRUE(inside(menu.rect(), frame.app.layout.window_rect));
        const welm_ui::Point given =
            c.scene == "context" ? welm_ui::Point{240.0, 230.0} : welm_ui::Point{360.0, 300.0};
        EXPECT_EQ(menu.position == given, c.at_given_place);
    }
}

// The detached call surface keeps its place where it fits and is moved inside the window where
// it does not; the returning scenes still show it on its way back into the window.
TEST(SceneFit, DetachedCallSurfaceStaysInsideTheWindow) {
    const Size sizes[] = {{1280, 800, 1.0f}, {800, 600, 1.0f}, {480, 800, 1.0f}, {1280, 800, 1.5f}};
    for (const std::string_view scene : {"floating-call", "floating-call-hover",
                                         "floating-call-returning", "floating-call-returned"}) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(describe(scene, size));
            const ShotFrame frame = paint(scene, size);
            const ChatApp& app = frame.app;
            EXPECT_TRUE(inside(floating_call_frame_rect(app), app.layout.window_rect));
            // Taken back into the window, the surface is not drawn above text scale 1.25.
            const bool drawn = scene != "floating-call-returned" || size.scale <= 1.25f;
            EXPECT_EQ(find_target(app, UiTarget::CallDragHandle{}) != nullptr, drawn);
            if (!drawn) continue;
            for (const UiTarget& target :
                 {UiTarget(UiTarget::CallDragHandle{}), UiTarget(UiTarget::CallLeave{})}) {
                const HitTarget* hit = find_target(app, target);
                ASSERT_NE(hit, nullptr);
                EXPECT_TRUE(inside(hit->rect, app.layout.window_rect));
            }
            const FloatingPlacement& placement = app.call.call_view.placement;
            if (scene == "floating-call-returning") {
                EXPECT_TRUE(placement.handoff_to_app);
            }
            if ((scene == "floating-call" || scene == "floating-call-hover") &&
                size.width == 1280) {
                EXPECT_EQ(floating_call_rect(app).left, 760.0);
                EXPECT_EQ(floating_call_rect(app).top, 300.0);
            }
        }
    }
}

// The text of the message being edited starts at the body column, 8 inside the box's outline,
// and wraps as the box was measured, so no glyph or caret comes near the outline.
TEST(SceneFit, EditedTextKeepsInsideTheBoxPadding) {
    const welm_ui::Theme theme = welm_ui::Theme::dark();
    for (const Size& size : {Size{1280, 800, 1.0f}, Size{800, 600, 1.0f}, Size{1280, 800, 1.5f}}) {
        SCOPED_TRACE(describe("edit", size));
        ShotFrame frame = paint("edit", size);
        const HitTarget* box = find_target(frame.app, UiTarget::FocusEdit{});
        ASSERT_NE(box, nullptr);
        const Rect& b = box->rect;
        welm_ui::OffscreenRenderer out(size.width, size.height);
        render(frame, out);
        const std::uint32_t fill = argb(theme.control_surface);
        // The 6-unit bands just inside the left and right outline, below and above its corners.
        for (auto y = static_cast<std::uint32_t>(b.top + 10.0);
             y < static_cast<std::uint32_t>(b.bottom - 10.0); ++y) {
            for (const double x0 : {b.left + 2.0, b.right - 8.0}) {
                for (auto x = static_cast<std::uint32_t>(x0);
                     x < static_cast<std::uint32_t>(x0 + 6.0); ++x) {
                    ASSERT_EQ(out.argb_at(x, y), fill) << "ink at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace chat
