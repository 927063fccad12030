// The call painters on their own: hand-made scenes, no window state.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render_call/call_paint.h"
#include "render_call/floating_call_view.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

using welm_ui::Rect;

// Gives the painters a dark-theme scene and text renderer with an identity transform, so the
// returned target rectangles equal the scene's own numbers.
struct Canvas {
    welm_ui::Scene scene;
    welm_ui::TextRenderer text;
    welm_ui::Theme theme = welm_ui::Theme::dark();
    PaintContext paint() { return PaintContext{scene, welm_ui::Transform::identity(), text, theme}; }
};

std::vector<CallHit> hits(const std::vector<CallHitTarget>& targets) {
    std::vector<CallHit> out;
    for (const CallHitTarget& target : targets) out.push_back(target.hit);
    return out;
}

// cairo's image data is read only after a flush. Its first four bytes form a native-endian ARGB32
// pixel, so R=10, G=20, B=30 at full alpha reads as 0xFF0A141E.
std::uint32_t first_pixel(const welm_ui::Image& image) {
    cairo_surface_t* surface = image.cairo_surface();
    cairo_surface_flush(surface);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, cairo_image_surface_get_data(surface), sizeof pixel);
    return pixel;
}

TEST(PeerPicture, MadeDrawableOnceWithItsChannelsInOrder) {
    // One opaque pixel R=10 G=20 B=30, in both byte orders a decoder hands out.
    const welm_callstream::Picture rgba{{10, 20, 30, 255}, 1, 1, welm_callstream::PixelFormat::Rgba};
    const welm_callstream::Picture bgra{{30, 20, 10, 255}, 1, 1, welm_callstream::PixelFormat::Bgra};
    // RGBA and BGRA bytes for the same colour must give the same stored pixel, which shows the
    // channels are swapped for BGRA.
    for (const welm_callstream::Picture& picture : {rgba, bgra}) {
        const PeerPicture kept = peer_picture(picture);
        ASSERT_TRUE(kept.image);
        EXPECT_EQ(first_pixel(*kept.image), 0xFF0A141Eu);
    }
    // Too few bytes for the size it claims: kept with its size, but nothing to draw.
    const PeerPicture short_picture = peer_picture({{1, 2, 3}, 2, 2, welm_callstream::PixelFormat::Rgba});
    EXPECT_EQ(short_picture.width, 2u);
    EXPECT_FALSE(short_picture.image);
}

TEST(CallScenePaint, OnlyEnabledControlsAnswerAndNarrowSurfacesDropExpand) {
    Canvas canvas;
    ExpandedCallScene stage;
    stage.window = {0.0, 0.0, 800.0, 600.0};
    stage.layout = layout_call_tiles(Rect{40.0, 72.0, 760.0, 500.0}, 2, false);
    stage.tiles = {{CallTile{"u_me"}, std::nullopt, nullptr},
                   {CallTile{"u_ann", true}, CallPerson{"AN", 2, "Ann"}, nullptr}};
    stage.panel = {300.0, 520.0, 500.0, 580.0};
    // Mute is disabled and Leave is enabled, so only Leave may come back, with its rectangle
    // unchanged.
    stage.controls = {{"Mute", false, false, false, false, CallHit::Mute, {310.0, 530.0, 380.0, 570.0}},
                      {"Leave", true, true, false, true, CallHit::Leave, {390.0, 530.0, 490.0, 570.0}}};
    const std::vector<CallHitTarget> stage_targets = draw_expanded_call(canvas.paint(), stage);
    ASSERT_EQ(stage_targets.size(), 1u);
    EXPECT_EQ(stage_targets[0], (CallHitTarget{{390.0, 530.0, 490.0, 570.0}, CallHit::Leave}));

    // 299 and 300 straddle the threshold: the check is strictly below 300, so 300 keeps Expand.
    for (const double width : {299.0, 300.0}) {
        FloatingCallScene surface;
        surface.frame = Rect::from_xywh(100.0, 100.0, width, 300.0);
        surface.video = Rect::from_xywh(112.0, 140.0, width - 24.0, 140.0);
        surface.buttons = {{"Mute", "m", false, false, false, CallHit::Mute},
                           {"Expand", "e", false, false, false, CallHit::Expand},
                           {"Leave", "x", false, true, false, CallHit::Leave}};
        // Targets come back in paint order: the header, the participant line, then the buttons in
        // scene order.
        const std::vector<CallHit> expected =
            width < 300.0 ? std::vector<CallHit>{CallHit::DragHandle, CallHit::ParticipantsToggle, CallHit::Mute,
                                                 CallHit::Leave}
                          : std::vector<CallHit>{CallHit::DragHandle, CallHit::ParticipantsToggle, CallHit::Mute,
                                                 CallHit::Expand, CallHit::Leave};
        EXPECT_EQ(hits(draw_floating_call(canvas.paint(), surface)), expected) << width;
    }
}

}  // namespace
}  // namespace chat
