/*
 * Runs FrameSequence::run with a widget and a host that both append every step they are asked for
 * to one shared Log, then compares that log with the expected order of steps. The app widget lays
 * out one child leaf under a full-size root and maps both nodes. The host's `paints` and
 * `paint_works` flags choose whether a frame goes on to layout and drawing, and whether drawing
 * succeeds. All three frames run on one FrameSequence, so the second and third frames start from
 * the node map the first one left.
 */
#include "welm_ui/frame_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_ui/context.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace welm_ui {
namespace {

using Log = std::vector<std::string>;

// A widget that notes each step it is asked for; the application lays out one child.
class Noting final : public widget::Widget {
public:
    // `child` is not owned and must outlive this widget; with no child, build_layout returns no
    // node and maps nothing.
    Noting(Log& log, std::string name, Noting* child = nullptr) : log_(log), name_(std::move(name)), child_(child) {}

    void sync(automerge_doc::Document&) override { note("sync"); }
    // With a child, builds a root sized 100% by 100% over one leaf with default style, and maps
    // the root to this widget and the leaf to the child, so a layout leaves two entries in the
    // node map.
    std::optional<NodeId> build_layout(LayoutTree& tree, NodeMap& nodes) override {
        note("build_layout");
        if (child_ == nullptr) return std::nullopt;
        const NodeId leaf = tree.new_leaf({});
        const NodeId root = tree.new_with_children({Dimension::percent(100), Dimension::percent(100), {}, {}}, {leaf});
        nodes.insert(root, *this);
        nodes.insert(leaf, *child_);
        return root;
    }
    // Logs the laid-out width of `root`, or -1 when the tree holds no layout for it; under the
    // host's 300 by 200 size, the full-width root logs 300.
    void apply_layout(const LayoutTree& tree, NodeId root, Point) override {
        const auto box = tree.layout(root);
        note("apply_layout " + std::to_string(static_cast<int>(box ? box->width : -1)));
    }
    void draw(State&, Painter&) override { note("draw"); }
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
    // Returns the flag and clears it, so a request made before a frame is seen by that one frame
    // only: the first frame logs "host synced relayout" and the later ones log "host synced".
    bool take_relayout_request() override { return std::exchange(relayout, false); }
    // Each call returns an empty but present Heads, so every frame that reaches end_frame logs "
    // reports".
    std::optional<widget::Heads> take_action_reports() override {
        note("take_action_reports");
        return widget::Heads{};
    }

    // Public so the test can ask for a relayout before a frame.
    bool relayout = false;

private:
    void note(const std::string& step) { log_.push_back(name_ + " " + step); }

    Log& log_;
    std::string name_;
    Noting* child_;
};

// A host that notes its steps; `paints` and `paint_works` choose how a frame goes.
class NotingHost final : public FrameHost {
public:
    NotingHost(Log& log, State& state) : log_(log), state_(state) {}

    // Hands back the same document, created with the host, on every frame.
    automerge_doc::Document& begin_frame(FrameClock::time_point) override {
        log_.push_back("host begin");
        return doc_;
    }
    // The return value decides whether the frame lays out and paints or only syncs.
    bool synced(FrameClock::time_point, bool relayout_requested) override {
        log_.push_back(std::string("host synced") + (relayout_requested ? " relayout" : ""));
        return paints;
    }
    // Fixed size; its width of 300 is what apply_layout and laid_out log.
    Size layout_size() const override { return {300, 200}; }
    void laid_out(Size size) override { log_.push_back("host laid_out " + std::to_string(static_cast<int>(size.width))); }
    // When `paint_works` is false, this returns false before drawing, and the frame is expected to
    // stop right there with run returning false. Otherwise it draws the app into a local scene
    // with permissive permissions and empty presence, ignoring what draw_app returns.
    bool paint(FrameClock::time_point, FramePaint& paint) override {
        log_.push_back("host paint");
        if (!paint_works) return false;
        Scene scene;
        DrawContext context;
        (void)paint.draw_app(state_, scene, context, PermissionContext::permissive(), PresenceCtx::empty());
        log_.push_back("host layers");
        return true;
    }
    void finished(FrameClock::time_point, bool painted) override {
        log_.push_back(std::string("host finished") + (painted ? " painted" : ""));
    }
    void end_frame(FrameClock::time_point, std::optional<widget::Heads> reports) override {
        log_.push_back(std::string("host end") + (reports ? " reports" : ""));
    }

    bool paints = true;
    bool paint_works = true;

private:
    Log& log_;
    State& state_;
    automerge_doc::Document doc_ = automerge_doc::Document::create();
};

// Every host runs the same steps in the same order: a painted frame lays out and draws, a frame
// that does not paint only syncs (the children of the last layout too), and a frame the host
// cannot paint ends at the paint.
TEST(FrameSequence, StepsInOrderForPaintedUnpaintedAndFailedFrames) {
    Log log;
    State state(PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer(), Theme::dark());
    Noting child(log, "child");
    Noting app(log, "app", &child);
    NotingHost host(log, state);
    FrameSequence frames;

    // Asks for a relayout so the first frame's synced step carries it.
    app.relayout = true;
    EXPECT_TRUE(frames.run(app, host, FrameClock::now()));
    EXPECT_EQ(log, (Log{"host begin", "app sync", "host synced relayout", "app build_layout", "child sync",
                        "app apply_layout 300", "host laid_out 300", "host paint", "app draw", "host layers",
                        "host finished painted", "app take_action_reports", "host end reports"}));
    // The root and the leaf that the app's build_layout mapped.
    EXPECT_EQ(frames.nodes().entries().size(), 2u);

    log.clear();
    // No build_layout, apply_layout or draw is expected, yet "child sync" still appears, reached
    // through the nodes kept from the first frame.
    host.paints = false;
    EXPECT_TRUE(frames.run(app, host, FrameClock::now()));
    EXPECT_EQ(log, (Log{"host begin", "app sync", "host synced", "child sync", "host finished",
                        "app take_action_reports", "host end reports"}));

    log.clear();
    host.paints = true;
    // The relayout flag was cleared by the first frame, but this painted frame is still expected
    // to run build_layout again before painting.
    host.paint_works = false;
    // Painting fails, so neither finished nor end_frame is called and no action reports are taken.
    EXPECT_FALSE(frames.run(app, host, FrameClock::now()));
    EXPECT_EQ(log, (Log{"host begin", "app sync", "host synced", "app build_layout", "child sync",
                        "app apply_layout 300", "host laid_out 300", "host paint"}));
}

}  // namespace
}  // namespace welm_ui
