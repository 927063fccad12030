// The chat in real windows under Xvfb (run through with-xvfb.sh), driven by real input from
// xdotool: the search overlay, the call surface on the desktop, a call carried across a restart
// and one left behind by a killed process, and the window's place across restarts; under a
// reparenting window manager (openbox), the question before a channel is deleted, the sidebar's
// scrolling at double density and the right panel given back when a thread closes.
//
// Every start of the chat is a child process: this program run with "--child DATA STATUS" runs
// the chat's launch configuration over the data directory DATA, with the application wrapped in
// a probe that writes what the test needs to see (selection, call, participants, where targets
// were drawn) to the file STATUS after every frame. A file STATUS.cmd, when present, is a change
// made to the document from outside (as a peer's would arrive): "delete-channel ID".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/panel_animator.h"
#include "app/window_layout.h"
#include "automerge_doc/document.h"
#include "doc/seed.h"
#include "doc/structure.h"
#include "render_call/floating_call_view.h"
#include "startup/launch_config.h"
#include "welm_ui/kept_state.h"
#include "welm_ui/launch.h"
#include "welm_ui/theme.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using welm_ui::Rect;

// ---- the child: the chat with a probe ----

std::string rect_text(const Rect& r) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.1f,%.1f,%.1f,%.1f", r.left, r.top, r.width(),
                  r.height());
    return buffer;
}

// Forwards every operation to the chat and reports its state after each frame.
class Probe final : public welm_ui::widget::Widget {
  public:
    Probe(std::unique_ptr<chat::ChatApp> app, fs::path status)
        : app_(std::move(app)), status_(std::move(status)) {}

    welm_ui::realtime::RealtimeHost* realtime_host() override { return app_->realtime_host(); }
    const welm_ui::floating_surface::FloatingSurfaceHost* floating_surface_host() const override {
        return app_->floating_surface_host();
    }
    welm_ui::floating_surface::FloatingSurfaceHost* floating_surface_host_mut() override {
        return app_->floating_surface_host_mut();
    }
    void sync(automerge_doc::Document& doc) override {
        apply_commands(doc);
        app_->sync(doc);
        ++frames_;
        report();
    }
    const welm_ui::realtime::RealtimeContinuity* realtime_continuity() const override {
        return app_->realtime_continuity();
    }
    welm_ui::realtime::RealtimeContinuity* realtime_continuity_mut() override {
        return app_->realtime_continuity_mut();
    }
    std::optional<welm_ui::NodeId> build_layout(welm_ui::LayoutTree& tree,
                                                welm_ui::NodeMap& nodes) override {
        std::optional<welm_ui::NodeId> root = app_->build_layout(tree, nodes);
        if (root) nodes.insert(*root, *this);  // the loop knows the probe as the application
        return root;
    }
    void apply_layout(const welm_ui::LayoutTree& tree, welm_ui::NodeId root,
                      welm_ui::Point origin) override {
        app_->apply_layout(tree, root, origin);
    }
    void draw(welm_ui::State& state, welm_ui::Painter& painter) override {
        app_->draw(state, painter);
    }
    void handle_event(const welm_ui::Event& event, const welm_ui::EventContext& context,
                      automerge_doc::Document& doc, bool& handled, double scale,
                      const welm_ui::LayoutContext& layout) override {
        app_->handle_event(event, context, doc, handled, scale, layout);
    }
    std::vector<std::string> operation_kinds() const override { return app_->operation_kinds(); }
    std::string_view type_name() const override { return app_->type_name(); }
    Rect bounds() const override { return app_->bounds(); }
    bool has_open_popup() const override { return app_->has_open_popup(); }
    bool accessibility(const welm_ui::State& state, welm_ui::a11y::AccessNode& root) override {
        return app_->accessibility(state, root);
    }
    bool perform_semantic_action(std::string_view id, const welm_ui::a11y::SemanticRequest& request,
                                 automerge_doc::Document& doc) override {
        return app_->perform_semantic_action(id, request, doc);
    }
    bool redraws_every_frame() const override { return app_->redraws_every_frame(); }
    bool paints_whole_bounds() const override { return app_->paints_whole_bounds(); }
    void root_resources(automerge_doc::Document& doc,
                        std::vector<welm_actions::Resource>& out) override {
        app_->root_resources(doc, out);
    }
    bool resource_at(automerge_doc::Document& doc, std::string_view address,
                     welm_actions::Resource& out) override {
        return app_->resource_at(doc, address, out);
    }
    void search_provider(
        automerge_doc::Document& doc,
        std::vector<std::shared_ptr<welm_ui::search::SearchProvider>>& out) override {
        app_->search_provider(doc, out);
    }
    std::optional<welm_ui::widget::Heads> take_action_reports() override {
        return app_->take_action_reports();
    }
    welm_ui::widget::OperationResult chat_operation_result(const welm_actions::EncodedAction& op,
                                                           std::uint8_t type,
                                                           automerge_doc::Document& doc) override {
        return app_->chat_operation_result(op, type, doc);
    }
    welm_ui::widget::OperationOutcome operation_outcome(
        const welm_actions::EncodedAction& op, std::uint8_t type, automerge_doc::Document& doc,
        const welm_actions::ActionContext& context) override {
        return app_->operation_outcome(op, type, doc, context);
    }
    welm_ui::widget::OperationOutcome operation_outcome_without_context(
        const welm_actions::EncodedAction& op, std::uint8_t type,
        automerge_doc::Document& doc) override {
        return app_->operation_outcome_without_context(op, type, doc);
    }
    bool floating_drag_active() const override { return app_->floating_drag_active(); }
    bool needs_animation_frame() const override { return app_->needs_animation_frame(); }
    std::optional<Rect> popup_rect() const override { return app_->popup_rect(); }
    bool take_relayout_request() override { return app_->take_relayout_request(); }
    bool has_damage() const override { return app_->has_damage(); }
    void report_window_rect(std::vector<Rect>& rects) override { app_->report_window_rect(rects); }
    void draw_with_context(welm_ui::State& state, welm_ui::Painter& painter,
                           const welm_ui::PermissionContext& p,
                           const welm_ui::PresenceCtx& presence) override {
        app_->draw_with_context(state, painter, p, presence);
    }
    bool needs_steady_frames() const override { return app_->needs_steady_frames(); }

  private:
    void apply_commands(automerge_doc::Document& doc) {
        fs::path commands = status_;
        commands += ".cmd";
        std::ifstream in(commands);
        if (!in) return;
        std::string verb, arg;
        while (in >> verb >> arg) {
            if (verb == "delete-channel") chat::delete_channel(doc, arg);
        }
        in.close();
        fs::remove(commands);
    }

    void report() {
        const chat::ChatApp& a = *app_;
        std::ostringstream out;
        out << "frames=" << frames_ << "\n";
        out << "local=" << a.identity.local_user.id << "\n";
        out << "workspace=" << a.selection.selected_workspace << "\n";
        out << "channel=" << a.selection.selected_channel << "\n";
        out << "draft=" << a.view.draft_text << "\n";
        out << "call=" << (a.call.call_view.call_active ? a.call.call_view.call_channel : "") << "\n";
        out << "confirm=" << (a.popups.delete_confirmation ? a.popups.delete_confirmation->channel : "") << "\n";
        out << "thread=" << a.selection.open_thread.value_or("") << "\n";
        out << "panel.right=" << (chat::panel_target(a.layout.right_panel, a.layout.compact) ? 1 : 0) << "\n";
        out << "sidebar.list=" << rect_text(a.layout.sidebar_list) << "\n";
        for (const auto& [channel, members] : a.view.voice_members) {
            out << "voice." << channel << "=";
            for (const chat::CallParticipant& p : members)
                out << p.user << (p.talking ? ":talking" : ":silent") << ",";
            out << "\n";
        }
        for (const chat::HitTarget& t : a.popups.hit_targets) {
            if (const auto* v = std::get_if<chat::UiTarget::VoiceChannel>(&t.target.value)) {
                out << "target.voice." << v->id << "=" << rect_text(t.rect) << "\n";
            } else if (const auto* c = std::get_if<chat::UiTarget::Channel>(&t.target.value)) {
                out << "target.voice." << c->id << "=" << rect_text(t.rect) << "\n";
            }
        }
        // The last channel row of the sidebar, and the first thread and close-thread buttons.
        std::string last_row, thread, close;
        for (const chat::HitTarget& t : a.popups.hit_targets) {
            if (const auto* v = std::get_if<chat::UiTarget::VoiceChannel>(&t.target.value)) {
                last_row = v->id + "," + rect_text(t.rect);
            } else if (const auto* c = std::get_if<chat::UiTarget::Channel>(&t.target.value)) {
                last_row = c->id + "," + rect_text(t.rect);
            } else if (std::holds_alternative<chat::UiTarget::OpenThread>(t.target.value)) {
                if (thread.empty()) thread = rect_text(t.rect);
            } else if (std::holds_alternative<chat::UiTarget::CloseThread>(t.target.value)) {
                if (close.empty()) close = rect_text(t.rect);
            } else if (std::holds_alternative<chat::UiTarget::ToggleLeftFlap>(t.target.value)) {
                out << "target.navigation=" << rect_text(t.rect) << "\n";
            }
        }
        out << "sidebar.last=" << last_row << "\n";
        if (!thread.empty()) out << "target.thread=" << thread << "\n";
        if (!close.empty()) out << "target.close-thread=" << close << "\n";
        // The last pushed is the one on top.
        for (const chat::HitTarget& t : a.popups.hit_targets) {
            if (std::holds_alternative<chat::UiTarget::CallDragHandle>(t.target.value)) {
                out << "target.drag=" << rect_text(t.rect) << "\n";
            } else if (std::holds_alternative<chat::UiTarget::CallLeave>(t.target.value)) {
                out << "target.leave=" << rect_text(t.rect) << "\n";
            }
        }
        if (a.call.call_view.call_active && !a.call.call_view.expanded) {
            out << "surface.detached=" << (a.call.call_view.placement.detached ? 1 : 0) << "\n";
            out << "surface.moving=" << (a.call.call_view.placement.drag_active() ? "drag " : "")
                << (a.call.call_view.placement.handoff_animating ? "handoff " : "")
                << (a.call.call_view.placement.handoff_to_app ? "to-app" : "") << "\n";
            out << "surface.outer=" << rect_text(chat::floating_call_frame_rect(a).inflated(8.0))
                << "\n";
        }
        const std::string text = out.str();
        if (text == last_) return;
        last_ = text;
        fs::path temp = status_;
        temp += ".tmp";
        std::ofstream(temp) << text;
        fs::rename(temp, status_);
    }

    std::unique_ptr<chat::ChatApp> app_;
    fs::path status_;
    long frames_ = 0;
    std::string last_;
};

int child_main(const fs::path& data, const fs::path& status) {
    setenv("WELM_CHAT_DATA", data.c_str(), 1);
    ostra::blobstore::set_store(chat::new_blob_store());
    welm_ui::launch::LaunchConfig config = chat::chat_launch_config();
    config.build_app = [status]() -> std::unique_ptr<welm_ui::widget::Widget> {
        return std::make_unique<Probe>(std::make_unique<chat::ChatApp>(chat::new_chat_app()),
                                       status);
    };
    const std::vector<std::string> args = {"chat"};
    return welm_ui::launch::run(config, args);
}

// The demo world as the document of the data directory `data`, with `more` text channels added
// to the first workspace.
bool write_demo_world(const fs::path& data, int more = 0) {
    automerge_doc::Document doc = automerge_doc::Document::create();
    if (!chat::seed_demo_data(doc)) return false;
    for (int i = 0; i < more; ++i) {
        const std::string n = std::to_string(i);
        if (!chat::create_channel(doc, "c_more" + n, "ws_acme", "cat_acme_main", "more-" + n,
                                  chat::ChannelKind::Text))
            return false;
    }
    const automerge_doc::Bytes bytes = doc.save();
    fs::create_directories(data);
    std::ofstream out(data / "document.automerge", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// ---- the parent: starts the chat, drives it, reads what it reports ----

using Status = std::map<std::string, std::string>;

bool sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string sh_out(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

Rect parse_rect(const std::string& text) {
    double x = 0, y = 0, w = 0, h = 0;
    std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h);
    return Rect::from_xywh(x, y, w, h);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The geometry of the first window named `name`; none when there is no such window.
std::optional<Geometry> window_geometry(const std::string& name) {
    const std::string id = sh_out("xdotool search --name '^" + name + "$' 2>/dev/null | head -n 1");
    if (id.empty()) return std::nullopt;
    const std::string shell = sh_out("xdotool getwindowgeometry --shell " + id);
    Geometry g;
    std::istringstream in(shell);
    std::string line;
    while (std::getline(in, line)) {
        std::sscanf(line.c_str(), "X=%d", &g.x);
        std::sscanf(line.c_str(), "Y=%d", &g.y);
        std::sscanf(line.c_str(), "WIDTH=%d", &g.width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
    }
    return g;
}

std::string window_id(const std::string& name) {
    return sh_out("xdotool search --name '^" + name + "$' 2>/dev/null | head -n 1");
}

class FacesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "chat_faces.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        data_ = root_ / "data";
        status_ = root_ / "status";
        fs::create_directories(data_);
        fs::create_directories(root_ / "home");
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("WAYLAND_DISPLAY");
        setenv("PIPEWIRE_RUNTIME_DIR", "/nonexistent/chat-faces-test", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void seed_demo_world(int more = 0) { ASSERT_TRUE(write_demo_world(data_, more)); }

    void start() {
        fs::remove(status_);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {self, "--child", data_.string(), status_.string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&child_, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(wait_until([](const Status& s) {
            return std::stol(s.count("frames") ? s.at("frames") : "0") >= 3;
        })) << "the chat did not start";
        ASSERT_TRUE(wait_for_window("Chat"));
        main_ = *window_geometry("Chat");
        pointer_to_main();
    }

    // Ends the child with Ctrl+Q (as the close button would) and expects a clean exit.
    void quit() {
        pointer_to_main();
        // No window manager gives the window the keyboard back after the surface window had it.
        sh("xdotool windowfocus --sync " + window_id("Chat") + " key ctrl+q");
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t done = 0;
        while ((done = ::waitpid(child_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(done, child_) << "the chat did not end on Ctrl+Q";
        child_ = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    void kill_child() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = 0;
    }

    Status status() const {
        Status s;
        std::ifstream in(status_);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return s;
    }
    bool wait_until(const std::function<bool(const Status&)>& done, int seconds = 30) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const Status s = status();
            if (!s.empty() && done(s)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool wait_value(const std::string& key, const std::string& value, int seconds = 30) const {
        return wait_until([&](const Status& s) { return s.count(key) != 0 && s.at(key) == value; },
                          seconds);
    }
    static bool wait_for_window(const std::string& name, bool present = true, int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (window_id(name).empty() != present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::string dump() const {
        std::string out;
        for (const auto& [k, v] : status()) out += k + "=" + v + "\n";
        return out;
    }
    Rect target(const std::string& key) const {
        const Status s = status();
        return s.count(key) ? parse_rect(s.at(key)) : Rect{};
    }
    // A point of the main window (logical units, `scale_` screen pixels each) on the screen.
    std::pair<int, int> on_screen(double x, double y) const {
        return {main_.x + static_cast<int>(std::lround(x * scale_)),
                main_.y + static_cast<int>(std::lround(y * scale_))};
    }
    void click_centre(const Rect& r) const { click_at((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
    void pointer_to_main() const {
        sh("xdotool mousemove " + std::to_string(main_.x + 600) + " " +
           std::to_string(main_.y + 300));
    }
    void click_at(double x, double y) const {
        const auto [sx, sy] = on_screen(x, y);
        sh("xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) +
           " sleep 0.1 click 1");
    }
    // Presses at (x, y) of the main window, moves by (dx, dy) in steps, releases.
    void drag(double x, double y, int dx, int dy) const {
        auto [sx, sy] = on_screen(x, y);
        std::string command = "xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) +
                              " sleep 0.1 mousedown 1";
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            command += " sleep 0.04 mousemove " + std::to_string(sx + dx * i / steps) + " " +
                       std::to_string(sy + dy * i / steps);
        }
        command += " sleep 0.15 mouseup 1";
        sh(command);
    }
    void join(const std::string& channel) {
        const Rect row = target("target.voice." + channel);
        ASSERT_FALSE(row.is_empty()) << "no row for " << channel;
        click_at((row.left + row.right) / 2, (row.top + row.bottom) / 2);
        ASSERT_TRUE(wait_value("call", channel)) << "did not join " << channel << "\n" << dump();
        ASSERT_TRUE(wait_until([](const Status& s) { return s.count("target.drag") != 0; }));
    }
    std::optional<welm_ui::kept::KeptCall> kept_call() const {
        std::ifstream in(data_ / welm_ui::kept::kCallFile, std::ios::binary);
        if (!in) return std::nullopt;
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        return welm_ui::kept::decode_call(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    static bool in_call(const Status& s, const std::string& channel, const std::string& user) {
        const auto it = s.find("voice." + channel);
        return it != s.end() && it->second.find(user + ":") != std::string::npos;
    }

    fs::path root_, data_, status_;
    pid_t child_ = 0;
    Geometry main_;
    double scale_ = 1.0;
};

// The inside of the window `id` on the screen, also when a window manager has framed it.
std::optional<Geometry> absolute_geometry(const std::string& id) {
    const std::string text = sh_out("xwininfo -id " + id);
    Geometry g;
    int found = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        found += std::sscanf(line.c_str(), " Absolute upper-left X: %d", &g.x) == 1;
        found += std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &g.y) == 1;
        found += std::sscanf(line.c_str(), " Width: %d", &g.width) == 1;
        found += std::sscanf(line.c_str(), " Height: %d", &g.height) == 1;
    }
    if (found != 4) return std::nullopt;
    return g;
}

// The same under openbox, which frames the window and gives it the keyboard.
class ManagedFacesTest : public FacesTest {
  protected:
    void SetUp() override {
        FacesTest::SetUp();
        wm_ = sh_pid("openbox --sm-disable");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    void TearDown() override {
        FacesTest::TearDown();
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
        sh("xprop -root -remove RESOURCE_MANAGER");
    }
    static pid_t sh_pid(const std::string& command) {
        pid_t pid = 0;
        std::vector<std::string> args = {"/bin/sh", "-c", "exec " + command + " >/dev/null 2>&1"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
    }
    // Starts the chat and takes the window's place as the window manager left it.
    void start_managed() {
        start();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::optional<Geometry> inside = absolute_geometry(window_id("Chat"));
        ASSERT_TRUE(inside);
        main_ = *inside;
        sh("xdotool windowactivate --sync " + window_id("Chat") + " 2>/dev/null");
    }
    void press(const std::string& key) const { sh("xdotool key --clearmodifiers " + key); }
    // The channel row reported for `id` by the sidebar.
    Rect row(const std::string& id) const { return target("target.voice." + id); }

    pid_t wm_ = 0;
};

// The danger colour of the dark theme, 8-bit.
bool is_danger(std::uint32_t pixel) {
    const welm_ui::Color d = welm_ui::Theme::dark().danger;
    const auto near = [](int value, float channel) {
        return std::abs(value - std::lround(channel * 255)) <= 40;
    };
    return near((pixel >> 16) & 0xFF, d.r) && near((pixel >> 8) & 0xFF, d.g) &&
           near(pixel & 0xFF, d.b);
}

// How many pixels of the screen's rectangle (x, y, w, h) are near the danger colour.
int danger_pixels(int x, int y, int w, int h) {
    const fs::path shot =
        fs::temp_directory_path() / ("chat_faces_" + std::to_string(::getpid()) + ".png");
    sh("import -window root png:" + shot.string());
    cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
    int count = 0;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (int py = y; py < y + h; ++py) {
            for (int px = x; px < x + w; ++px) {
                if (is_danger(*reinterpret_cast<const std::uint32_t*>(data + py * stride + px * 4)))
                    ++count;
            }
        }
    }
    cairo_surface_destroy(image);
    fs::remove(shot);
    return count;
}

TEST_F(FacesTest, SearchOpensResultsAcrossWorkspacesAndShowsWhyOneCannotOpen) {
    seed_demo_world();
    start();
    ASSERT_TRUE(wait_value("workspace", "ws_acme"));

    // Ctrl+K, "kernel", Enter: the channel of another workspace opens.
    sh("xdotool key ctrl+k sleep 0.2 type --delay 40 kernel");
    sh("xdotool sleep 0.3 key Return");
    EXPECT_TRUE(wait_value("channel", "c_kernel"));
    EXPECT_EQ(status()["workspace"], "ws_welm");

    // Ctrl+F and "#design" find the conversation written that way.
    sh("xdotool key ctrl+f sleep 0.2 type --delay 40 '#design'");
    sh("xdotool sleep 0.3 key Return");
    EXPECT_TRUE(wait_value("channel", "c_crit"));
    EXPECT_EQ(status()["workspace"], "ws_acme");

    // Escape closes the overlay: what is typed next goes to the composer.
    sh("xdotool key ctrl+k sleep 0.2 type --delay 40 abc");
    sh("xdotool sleep 0.2 key Escape sleep 0.2 type --delay 40 zz");
    EXPECT_TRUE(wait_value("draft", "zz"));

    // A result whose conversation is deleted meanwhile (as by another peer) cannot open: the
    // reason shows in the overlay and the selection stays.
    sh("xdotool key ctrl+k sleep 0.2 type --delay 40 kernel");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(fs::path(status_.string() + ".cmd")) << "delete-channel c_kernel\n";
    ASSERT_TRUE(wait_until([&](const Status&) { return !fs::exists(status_.string() + ".cmd"); }));
    sh("xdotool sleep 0.2 key Return sleep 0.4");
    // The note sits under the field: the panel's top is 12% of the height (at most 96), the
    // field 48 high.
    const int panel_top = std::min(96, main_.height * 12 / 100);
    EXPECT_GT(danger_pixels(main_.x + main_.width / 2 - 300, main_.y + panel_top + 50, 600, 26), 20)
        << "no failure text under the field";
    EXPECT_EQ(status()["channel"], "c_crit");
    // The overlay is still open: typing does not reach the composer.
    sh("xdotool type --delay 40 qq");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(status()["draft"], "zz");
    sh("xdotool key Escape");
    quit();
}

TEST_F(FacesTest, TheCallSurfaceGoesOntoTheDesktopAndBack) {
    seed_demo_world();
    // The window where the last run left it: with room on the screen beside it.
    ASSERT_TRUE(welm_ui::kept::KeptFiles(data_).keep_window_place({0, 0, 1000, 700}));
    start();
    EXPECT_EQ(main_.width, 1000);
    EXPECT_EQ(main_.height, 700);
    join("c_huddle");
    const std::string local = status()["local"];
    EXPECT_TRUE(in_call(status(), "c_huddle", local));

    // Dragged out of the window by its header: a window of the surface's size at the drop point.
    const Rect before = target("surface.outer");
    const Rect handle = target("target.drag");
    drag((handle.left + handle.right) / 2, handle.top + 10, 420, 40);
    ASSERT_TRUE(wait_for_window("Active call")) << "no desktop window for the call";
    ASSERT_TRUE(wait_value("surface.detached", "1"));
    const Rect outer = target("surface.outer");
    EXPECT_NEAR(outer.left - before.left, 420, 3);
    EXPECT_NEAR(outer.top - before.top, 40, 3);
    const std::optional<Geometry> surface = window_geometry("Active call");
    ASSERT_TRUE(surface);
    EXPECT_NEAR(surface->width, outer.width(), 1.5);
    EXPECT_NEAR(surface->height, outer.height(), 1.5);
    EXPECT_NEAR(surface->x, main_.x + outer.left, 1.5);
    EXPECT_NEAR(surface->y, main_.y + outer.top, 1.5);

    // Dragged about the desktop, its window follows.
    const Rect grip = target("target.drag");
    drag((grip.left + grip.right) / 2, grip.top + 10, 60, 120);
    ASSERT_TRUE(wait_until([&](const Status& st) {
        return st.count("surface.outer") &&
               std::abs(parse_rect(st.at("surface.outer")).top - outer.top - 120) < 3;
    })) << "from "
        << rect_text(outer) << "\n"
        << dump();
    const Rect moved = target("surface.outer");
    EXPECT_NEAR(moved.left - outer.left, 60, 3);
    EXPECT_EQ(status()["surface.detached"], "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<Geometry> followed = window_geometry("Active call");
    ASSERT_TRUE(followed);
    EXPECT_NEAR(followed->x, main_.x + moved.left, 1.5);
    EXPECT_NEAR(followed->y, main_.y + moved.top, 1.5);

    // With the main window out of sight, the surface's Leave button leaves the call.
    const std::string main_id = window_id("Chat");
    sh("xdotool windowunmap --sync " + main_id);
    const Rect leave = target("target.leave");
    ASSERT_FALSE(leave.is_empty());
    click_at((leave.left + leave.right) / 2, (leave.top + leave.bottom) / 2);
    EXPECT_TRUE(wait_value("call", ""));
    EXPECT_TRUE(wait_for_window("Active call", false)) << "the surface stayed after the call ended";
    EXPECT_FALSE(in_call(status(), "c_huddle", local));
    // Shown again; with no window manager here, the test gives it the keyboard itself.
    sh("xdotool windowmap --sync " + main_id + " sleep 0.3 windowfocus --sync " + main_id);

    // Out again, then dropped back onto the window: it is attached again and its window goes.
    join("c_huddle");
    const Rect again = target("target.drag");
    drag((again.left + again.right) / 2, again.top + 10, 420, 40);
    ASSERT_TRUE(wait_for_window("Active call"));
    ASSERT_TRUE(wait_value("surface.detached", "1"));
    const Rect header = target("target.drag");
    drag((header.left + header.right) / 2, header.top + 10, -520, -60);
    EXPECT_TRUE(wait_value("surface.detached", "0")) << dump();
    EXPECT_TRUE(wait_for_window("Active call", false));
    EXPECT_EQ(status()["call"], "c_huddle");
    quit();
}

TEST_F(FacesTest, ACallClosedWithTheWindowIsRejoinedAtTheNextStart) {
    seed_demo_world();
    start();
    join("c_huddle");
    const std::string local = status()["local"];
    // While the call runs, it is kept as running.
    ASSERT_TRUE(wait_until([&](const Status&) { return kept_call() && !kept_call()->clean; }));
    quit();
    const auto kept = kept_call();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->clean);
    EXPECT_EQ(kept->application, "welm.chat");
    EXPECT_EQ(fs::status(data_ / welm_ui::kept::kCallFile).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);

    start();
    EXPECT_TRUE(wait_value("call", "c_huddle")) << "the call was not rejoined";
    EXPECT_TRUE(wait_until([&](const Status& s) { return in_call(s, "c_huddle", local); }));
    quit();
}

TEST_F(FacesTest, AKilledProcessLeavesNoStaleCallEntry) {
    seed_demo_world();
    start();
    join("c_huddle");
    const std::string local = status()["local"];
    ASSERT_TRUE(wait_until([&](const Status& s) { return in_call(s, "c_huddle", local); }));
    ASSERT_TRUE(wait_until([&](const Status&) { return kept_call() && !kept_call()->clean; }));
    kill_child();

    start();
    ASSERT_TRUE(wait_until([](const Status& s) { return std::stol(s.at("frames")) >= 5; }));
    const Status s = status();
    EXPECT_EQ(s.at("call"), "");
    EXPECT_FALSE(in_call(s, "c_huddle", local)) << s.at("voice.c_huddle");
    EXPECT_TRUE(s.count("voice.c_huddle"));  // the demo's others are still there
    EXPECT_FALSE(kept_call());
    quit();
}

TEST_F(FacesTest, TheWindowKeepsItsPlaceAcrossRestarts) {
    seed_demo_world();
    start();
    EXPECT_EQ(main_.width, 1280);
    EXPECT_EQ(main_.height, 800);
    const std::string id = window_id("Chat");
    sh("xdotool windowsize --sync " + id + " 900 640 windowmove --sync " + id + " 40 30");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    main_ = *window_geometry("Chat");
    quit();

    start();
    EXPECT_EQ(main_.x, 40);
    EXPECT_EQ(main_.y, 30);
    EXPECT_EQ(main_.width, 900);
    EXPECT_EQ(main_.height, 640);
    quit();
}

TEST_F(ManagedFacesTest, ADragOnAChannelWithMessagesAsksAndEscapeKeepsIt) {
    seed_demo_world();
    start_managed();
    ASSERT_TRUE(wait_value("workspace", "ws_acme"));
    const Rect general = row("c_general");
    ASSERT_FALSE(general.is_empty()) << dump();

    // A long leftward drag asks; Escape keeps the channel.
    drag(general.left + 150, (general.top + general.bottom) / 2, -130, 0);
    ASSERT_TRUE(wait_value("confirm", "c_general")) << dump();
    press("Escape");
    ASSERT_TRUE(wait_value("confirm", ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(row("c_general").is_empty()) << "the channel went although Escape kept it";

    // The menu's Delete asks as well, and Enter deletes.
    const auto [x, y] = on_screen(general.left + 40, (general.top + general.bottom) / 2);
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Delete is the menu's last item.
    press("End");
    press("Return");
    ASSERT_TRUE(wait_value("confirm", "c_general")) << dump();
    press("Return");
    ASSERT_TRUE(wait_value("confirm", ""));
    EXPECT_TRUE(wait_until([](const Status& s) { return s.count("target.voice.c_general") == 0; }))
        << "Enter did not delete the channel";
    quit();
}

TEST_F(ManagedFacesTest, TheSidebarScrollsToItsLastChannelAtDoubleDensity) {
    seed_demo_world(6);
    // As xrdb would set it: the resources a program reads when it opens the display.
    sh("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t192\n'");
    scale_ = 2.0;
    start_managed();
    ASSERT_TRUE(wait_value("workspace", "ws_acme"));
    // 640 units wide: the navigation is a flap, opened from its button.
    ASSERT_TRUE(wait_until([](const Status& s) { return s.count("target.navigation") != 0; }))
        << dump();
    click_centre(target("target.navigation"));
    ASSERT_TRUE(wait_until([](const Status& s) {
        return !s.at("sidebar.last").empty() && parse_rect(s.at("sidebar.list")).left == 68.0;
    })) << dump();
    const Rect list = target("sidebar.list");
    const auto last_row = [&] {
        const std::string text = status()["sidebar.last"];
        return parse_rect(text.substr(text.find(',') + 1));
    };
    const auto whole = [&](const Rect& r) {
        return !r.is_empty() && r.top >= list.top && r.bottom <= list.bottom;
    };
    // At 640 x 400 units the list is cut: its last row is out of sight.
    ASSERT_FALSE(whole(last_row())) << dump();

    const auto [x, y] = on_screen((list.left + list.right) / 2, (list.top + list.bottom) / 2);
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
       " sleep 0.1 click --repeat 12 --delay 30 5");
    EXPECT_TRUE(wait_until([&](const Status&) { return whole(last_row()); })) << dump();
    // And back up.
    sh("xdotool click --repeat 12 --delay 30 4");
    EXPECT_TRUE(wait_until([&](const Status&) { return !whole(last_row()); })) << dump();
    quit();
}

TEST_F(ManagedFacesTest, ClosingAThreadGivesTheRightPanelBack) {
    seed_demo_world();
    // 800 wide: the right panel is closed by default and lies over the conversation when open.
    ASSERT_TRUE(welm_ui::kept::KeptFiles(data_).keep_window_place({0, 0, 800, 600}));
    start_managed();
    ASSERT_TRUE(wait_value("panel.right", "0")) << dump();
    // The conversation with a thread, scrolled up until the thread's summary shows.
    click_centre(row("c_crit"));
    ASSERT_TRUE(wait_value("channel", "c_crit")) << dump();
    const auto [lx, ly] = on_screen(500, 300);
    for (int i = 0; i < 30 && status().count("target.thread") == 0; ++i) {
        sh("xdotool mousemove " + std::to_string(lx) + " " + std::to_string(ly) + " click 4 sleep 0.15");
    }
    ASSERT_TRUE(wait_until([](const Status& s) { return s.count("target.thread") != 0; })) << dump();
    // Its lower edge: the summary may lie partly under the header. The list may still be settling
    // from the wheel or the panel from sliding when the click comes, so the click is repeated, on
    // the summary where it is then, until the thread opens.
    const auto open_thread = [&] {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const Rect summary = target("target.thread");
            pointer_to_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            click_at((summary.left + summary.right) / 2, summary.bottom - 5);
            if (wait_until([](const Status& s) { return s.count("target.close-thread") != 0; }, 5)) return true;
        }
        return false;
    };

    // Escape closes the thread, and the panel with it.
    ASSERT_TRUE(open_thread()) << dump();
    EXPECT_EQ(status()["panel.right"], "1");
    press("Escape");
    EXPECT_TRUE(wait_value("thread", ""));
    EXPECT_TRUE(wait_value("panel.right", "0")) << "the people panel stayed open";

    // So does the thread's close button.
    ASSERT_TRUE(open_thread()) << dump();
    click_centre(target("target.close-thread"));
    EXPECT_TRUE(wait_value("thread", ""));
    EXPECT_TRUE(wait_value("panel.right", "0")) << "the people panel stayed open";
    quit();
}

}  // namespace

int main(int argc, char** argv) {
    // By hand: "--seed DATA" writes the demo world into DATA, for a child to run over.
    if (argc == 3 && std::string(argv[1]) == "--seed") return write_demo_world(argv[2]) ? 0 : 1;
    if (argc == 4 && std::string(argv[1]) == "--child") {
        welm_ui::launch::init_process(1, argv);
        return child_main(argv[2], argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
