// The document store under a real launch: what an application writes survives the end of the
// launch and is there at the next one.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "automerge_doc/document.h"
#include "welm_ui/launch.h"
#include "welm_ui/persist/persist.h"

namespace {

namespace fs = std::filesystem;
using namespace welm_ui;
using automerge_doc::ObjId;

// Runs while the test binary's globals are initialized, before any test starts SDL, so every
// launch uses SDL's dummy video and audio drivers; the value itself is never read.
const bool kDummyDriver = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return true;
}();

// Queues an SDL quit event; each test expects launch::run to end after it and return 0.
void push_quit() {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// An application that hands the document to a callback in every sync.
class DocumentWidget : public widget::Widget {
public:
    explicit DocumentWidget(std::function<void(automerge_doc::Document&, int frame)> on_sync)
        : on_sync_(std::move(on_sync)) {}
    // frames_ is incremented before the callback, so the first sync reports frame 1.
    void sync(automerge_doc::Document& doc) override { on_sync_(doc, ++frames_); }
    // Nothing to lay out, draw or handle.
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State&, Painter&) override {}
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
    std::string_view type_name() const override { return "DocumentWidget"; }

private:
    std::function<void(automerge_doc::Document&, int)> on_sync_;
    int frames_ = 0;
};

// Each call is one whole launch; open_migrating is given a legacy path in data_dir, so the store
// it keeps lands beside it in the same directory. Returns launch::run's exit code.
int launch_once(const fs::path& data_dir, std::function<void(automerge_doc::Document&, int)> on_sync) {
    launch::LaunchConfig config;
    config.application_id = "so.welm.test";
    config.open_persistence = [data_dir](std::string_view app, const PersistOptions& options) {
        return persist::open_migrating(app, options, data_dir / "workspace.automerge");
    };
    config.default_window_size = [] { return launch::WindowSize{200, 100}; };
    config.build_app = [on_sync] { return std::unique_ptr<widget::Widget>(std::make_unique<DocumentWidget>(on_sync)); };
    const std::vector<std::string> args{"test"};
    return launch::run(config, args);
}

TEST(PersistLaunch, TheDocumentSurvivesARestart) {
    std::string tmpl = (fs::temp_directory_path() / "welm-persist-launch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;

    // Frame 1 makes the edits and frame 2 asks to quit, so the edits are never followed by a timed
    // save: they can only reach the disk through what the store writes when the launch ends.
    ASSERT_EQ(launch_once(dir,
                          [](automerge_doc::Document& doc, int frame) {
                              if (frame == 1) {
                                  (void)doc.put(ObjId::root(), "greeting", std::string("hello again"));
                                  const ObjId draft = *doc.put_object(ObjId::root(), "draft", automerge_doc::ObjType::Text);
                                  (void)doc.splice_text(draft, 0, 0, "half a thought");
                              }
                              if (frame == 2) push_quit();
                          }),
              0);
    // The store file is document.automerge, not the legacy path handed to open_migrating.
    EXPECT_TRUE(fs::exists(dir / "document.automerge"));

    std::string greeting, draft;
    // Reads in frame 1, before this launch changes anything, so what it finds was loaded from the
    // file the first launch left.
    ASSERT_EQ(launch_once(dir,
                          [&](automerge_doc::Document& doc, int frame) {
                              if (frame != 1) return;
                              auto g = doc.get(ObjId::root(), "greeting");
                              // Both presence levels are checked before the value is unwrapped to
                              // a string.
                              if (g && *g) greeting = std::get<std::string>(std::get<automerge_doc::Scalar>(**g));
                              auto d = doc.get(ObjId::root(), "draft");
                              if (d && *d) draft = *doc.text(std::get<automerge_doc::ObjRef>(**d).id);
                              push_quit();
                          }),
              0);
    EXPECT_EQ(greeting, "hello again");
    EXPECT_EQ(draft, "half a thought");
    // The error_code overload keeps a failed cleanup from throwing and failing the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
