// A message row's parts: what they measure sums to the row, and drawing puts each part, its
// targets and the row's extent where the measured heights say.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/chat_app.h"
#include "app/message_parts.h"
#include "app/tests/app_test_support.h"
#include "paint/attachment_size.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

using welm_ui::Rect;

// Each test gets a fresh fixture: one live app whose view knows the message's author, one plain
// one-line message, and the renderer, scene and theme that measuring and drawing share.
class MessageParts : public ::testing::Test {
  protected:
    // Adding the author to the view's people lets the row find a person for the message's author
    // id when it builds its header.
    MessageParts() : app(testing::live_app()) {
        Person kilda;
        kilda.id = "u_kilda";
        kilda.name = "Kilda Ross";
        app.view.people.push_back(kilda);
        message.id = "m1";
        message.author = "u_kilda";
        message.ts = 1782472140;
        message.text = "the build is green again";
    }

    // The identity transform leaves drawn rects in the same coordinates as the top the test
    // passes, so they can be compared with top plus the measured offsets.
    PaintContext paint() {
        return PaintContext{scene, welm_ui::Transform::identity(), text, theme};
    }

    // Measures and draws the row at `top`; returns its parts.
    RowParts draw(const RowMetrics& m, const RowSubject& row, double top) {
        // Both lists are cleared first, so after the draw they hold only this row's entries, which
        // the tests count exactly.
        app.popups.hit_targets.clear();
        app.popups.message_rects.clear();
        const PaintContext p = paint();
        // The row is measured first and draw_row is handed those same parts, so positions come
        // from the heights the test compares against.
        const RowParts parts = measure_row(app, p, m, row, cols);
        welm_ui::DrawContext context;
        draw_row(app, p, context, m, row, cols, parts, top);
        return parts;
    }

    // Collects the rects of every hit target whose target variant currently holds alternative K,
    // in the order they were pushed.
    template <class K>
    std::vector<Rect> target_rects() const {
        std::vector<Rect> out;
        for (const HitTarget& hit : app.popups.hit_targets) {
            if (std::holds_alternative<K>(hit.target.value)) out.push_back(hit.rect);
        }
        return out;
    }

    ChatApp app;
    welm_ui::TextRenderer text;
    welm_ui::Scene scene;
    welm_ui::Theme theme = welm_ui::Theme::dark();
    // Shared column geometry: cols.wrap is the body's wrap width, cols.text_x its left edge, and
    // cols.left and cols.right the row's horizontal extent.
    RowColumns cols{0.0, 600.0, 70.0, 512.0, 36.0, 20.0};
    Message message;
};

// The body is measured on its own first, so each expected array can spell out every part's height
// in order without knowing the font.
TEST_F(MessageParts, ARowIsTheSumOfItsParts) {
    const RowMetrics list = RowMetrics::list(1.0);
    const PaintContext p = paint();
    const double body = measure_body_text(app, p, list, RowSubject{message}, cols.wrap);
    // A real body height is required so that body + 2 cannot match a part that was left at zero.
    ASSERT_GT(body, 10.0);
    const auto heights = [&](const RowSubject& row) {
        return measure_row(app, p, list, row, cols).heights;
    };
    using H = std::array<double, kRowPartCount>;
    // Header, body, edited, attachment, reactions, thread, gap.
    EXPECT_EQ(heights(RowSubject{message}), (H{36, body + 2, 0, 0, 0, 0, 4}));
    // With the subject's second field false, only the header changes, from 36 to 3; body and gap
    // keep their list heights.
    EXPECT_EQ(heights(RowSubject{message, false}), (H{3, body + 2, 0, 0, 0, 0, 4}));

    Message empty = message;
    empty.text.clear();  // an empty body takes no room
    // The empty body gives 0, not 0 + 2, so the extra 2 belongs to a non-empty body.
    EXPECT_EQ(heights(RowSubject{empty, false}), (H{3, 0, 0, 0, 0, 0, 4}));

    Message full = message;
    full.edited = true;
    // Every optional part is filled at once so that each one is seen to take its own slot in the
    // array.
    full.reactions = {Reaction{"\xF0\x9F\x91\x8D", {"u_me"}}};
    full.attachment = Attachment{FileAttachment{"notes.txt", "", 1024}};
    // One reply is enough to give the thread part its 46.
    const std::vector<std::uint32_t> replies{0};
    // The expected attachment height is taken from attachment_block_height at the same wrap width
    // and scale rather than written as a literal.
    const double attachment = attachment_block_height(*full.attachment, cols.wrap, 1.0);
    EXPECT_EQ(heights(RowSubject{full, true, false, replies}),
              (H{36, body + 2, 18, attachment, 32, 46, 4}));

    // While editing, the body is the edit input's text (at least a line) in its box with the
    // controls below, and the edited mark goes.
    app.inputs.edit_input.set_text("");
    // With the input emptied, the body is 19 + 16 + 30 = 65, not body + 2 as with the message's
    // own text.
    EXPECT_EQ(heights(RowSubject{full, true, true, replies}),
              (H{36, 19 + 16 + 30, 0, attachment, 32, 46, 4}));

    // A compact row shows neither the edited mark nor a thread summary.
    const RowMetrics compact = RowMetrics::compact(1.0);
    const RowParts parts =
        measure_row(app, p, compact, RowSubject{full, true, false, replies}, cols);
    EXPECT_EQ(parts.height(RowPart::Edited), 0.0);
    EXPECT_EQ(parts.height(RowPart::Thread), 0.0);
    EXPECT_EQ(parts.height(RowPart::Gap), 10.0);
    // The gap is the last part, so the total is its top plus its 10; EXPECT_DOUBLE_EQ allows for
    // rounding in the summed tops.
    EXPECT_DOUBLE_EQ(parts.total(), parts.top(RowPart::Gap) + 10.0);
}

// What the row pushes for clicks and for assistive technology lies where its parts were measured.
TEST_F(MessageParts, TargetsLieInTheirParts) {
    message.edited = true;
    message.reactions = {Reaction{"\xF0\x9F\x91\x8D", {"u_me"}},
                         Reaction{"\xF0\x9F\x94\xA5", {"u_kilda"}}};
    const std::vector<std::uint32_t> replies{0};
    app.view.messages = {message};
    // A nonzero top shows that every drawn position is offset from the row's top rather than from
    // the origin.
    const double top = 100.0;
    const RowParts parts =
        draw(RowMetrics::list(1.0), RowSubject{message, true, false, replies}, top);

    ASSERT_EQ(app.popups.message_rects.size(), 1u);
    // Exactly one extent is pushed, spanning the full column width and the measured total height.
    EXPECT_EQ(app.popups.message_rects[0].second, (Rect{cols.left, top, cols.right, top + parts.total()}));
    // Only a target's top edge is checked, and it may lie anywhere from the part's top to its
    // bottom inclusive; the part's index is streamed on failure.
    const auto within = [&](const Rect& r, RowPart part) {
        EXPECT_GE(r.top, top + parts.top(part)) << static_cast<int>(part);
        EXPECT_LE(r.top, top + parts.top(part) + parts.height(part)) << static_cast<int>(part);
    };
    const std::vector<Rect> menus = target_rects<UiTarget::MessageMenu>();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].bottom, top + parts.top(RowPart::Edited));  // down to the body's end
    ASSERT_EQ(target_rects<UiTarget::EditHistory>().size(), 1u);
    within(target_rects<UiTarget::EditHistory>()[0], RowPart::Edited);
    const std::vector<Rect> chips = target_rects<UiTarget::Reaction>();
    ASSERT_EQ(chips.size(), 2u);
    // Both reactions get a chip target, each starting inside the reactions part.
    for (const Rect& chip : chips) within(chip, RowPart::Reactions);
    ASSERT_EQ(target_rects<UiTarget::AddReaction>().size(), 1u);
    within(target_rects<UiTarget::AddReaction>()[0], RowPart::Reactions);
    ASSERT_EQ(target_rects<UiTarget::OpenThread>().size(), 1u);
    within(target_rects<UiTarget::OpenThread>()[0], RowPart::Thread);

    // A compact row pushes only its extent.
    draw(RowMetrics::compact(1.0), RowSubject{message}, top);
    // Without the extra flags and replies, the compact row pushes no hit targets; since draw
    // clears both lists first, the single extent is this row's own.
    EXPECT_TRUE(app.popups.hit_targets.empty());
    EXPECT_EQ(app.popups.message_rects.size(), 1u);
}

// As the text grows, each kind of row grows with it: the name line stays clear of the body, every
// reaction's label stays inside its pill and the thread summary's labels inside its box.
TEST_F(MessageParts, TextScaleKeepsLabelsInTheirParts) {
    message.reactions = {Reaction{"\xF0\x9F\x91\x8D", {"u_me", "u_kilda"}},
                         Reaction{"\xF0\x9F\x94\xA5", {"u_kilda"}}};
    // Forty short numbered reactions after the two emoji give a long run of chips whose pills must
    // all still fit the measured reactions part.
    for (std::size_t i = 0; i < 40; ++i)
        message.reactions.push_back(Reaction{std::to_string(i), {"u_kilda"}});
    // Containment is inclusive on every edge, so a label touching its pill's edge still counts as
    // inside.
    const auto inside = [](const Rect& inner, const Rect& outer) {
        return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
               inner.bottom <= outer.bottom;
    };
    for (const double s : {1.0, 1.5, 2.0}) {
        // Both the renderer and the layout get the same scale, and the metrics below are built
        // from it too, so measuring and placing agree.
        text.set_text_scale(static_cast<float>(s));
        app.layout.text_scale = static_cast<float>(s);
        for (const bool compact : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "scale " << s << (compact ? " compact" : " list"));
            const RowMetrics m = compact ? RowMetrics::compact(s) : RowMetrics::list(s);
            const PaintContext p = paint();
            const RowParts parts = measure_row(app, p, m, RowSubject{message}, cols);
            // The header is placed at 0.0, the row's own top, so its rects compare directly with
            // the part tops, which are relative to the row.
            const HeaderPlace header = place_header(text, m, cols, "Kilda Ross", "11:09", 0.0);
            // Both header labels must end at least one unit above the body's top.
            EXPECT_LE(header.name.bottom + 1.0, parts.top(RowPart::Body));
            EXPECT_LE(header.time.bottom + 1.0, parts.top(RowPart::Body));
            EXPECT_GT(header.time.left, header.name.right);

            if (!compact) {
                const std::vector<std::uint32_t> replies{0, 0, 0};
                const RowParts threaded =
                    measure_row(app, p, m, RowSubject{message, true, false, replies}, cols);
                const double line = threaded.top(RowPart::Thread);
                // Three replies are measured and three are passed to place_summary, so the summary
                // is laid out for the row that was measured.
                const SummaryPlace summary = place_summary(text, m, cols, 12, 3, message.ts, line);
                // The summary box must stay within the text column and within the thread part's
                // measured height.
                EXPECT_TRUE(inside(summary.box, Rect{cols.text_x, line, cols.text_x + cols.wrap,
                                                     line + threaded.height(RowPart::Thread)}));
                EXPECT_TRUE(inside(summary.replies, summary.box));
                EXPECT_TRUE(inside(summary.last, summary.box));
                // The reply-count label must end before the last-reply label begins.
                EXPECT_LT(summary.replies.right, summary.last.left);
            }

            const double top = parts.top(RowPart::Reactions);
            const std::vector<ChipPlace> chips =
                place_reactions(text, m, cols, message.reactions, top);
            // At least three chips must come back, so the loop checks more than the two emoji
            // chips.
            ASSERT_GE(chips.size(), 3u);
            for (const ChipPlace& chip : chips) {
                EXPECT_TRUE(inside(chip.label, chip.pill)) << chip.text;
                EXPECT_TRUE(inside(chip.pill, Rect{cols.text_x, top, cols.text_x + cols.wrap,
                                                   top + parts.height(RowPart::Reactions)}))
                    << chip.text;
            }
        }
    }
}

}  // namespace
}  // namespace chat
