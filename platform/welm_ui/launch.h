// Start-up: the launch configuration with the application's callbacks, and run_or_exit, which
// chooses between the interactive window and one screenshot and calls the callbacks in the
// layer's order.
//
// Command line (read by the layer only):
//   <binary> [--theme dark|light|high-contrast] [--text-scale F]
//                               the interactive window; a look option given wins over what the
//                               desktop asks (welm_ui/desktop_look.h)
//   <binary> --screenshot SCENE --output PATH [--size WxH] [--text-scale F] [--theme T]
//   <binary> --sync-ticket      prints this copy's sync ticket (replication/replication.h)
//   <binary> --headless         the interactive application without a window (headless.h)
// Any other command line is a usage error: a usage message on standard error, exit status 2.
//
// The window and --headless hold their store's data directory while they run (a lock file there,
// taken before anything in it is opened). A start that finds it held opens nothing: the window
// asks the running one to show itself over the session bus and ends with status 0; where that
// cannot be done, and always with --headless, it ends with status 1 and says which directory is
// in use.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"
#include "welm_ui/document_store.h"
#include "welm_ui/launch_request.h"
#include "welm_ui/widget.h"

namespace welm_actions {
class ActionRegistry;
}

namespace welm_ui {

// The layer's application object handed to the register-actions callback.
class App {
public:
    explicit App(welm_actions::ActionRegistry* registry = nullptr) : registry_(registry) {}
    // The action registry, a map from payload kind to decoder. Only valid when
    // has_action_registry() holds.
    welm_actions::ActionRegistry& action_registry_mut() { return *registry_; }
    bool has_action_registry() const { return registry_ != nullptr; }

private:
    welm_actions::ActionRegistry* registry_;
};

namespace launch {

using OpenPersistence = std::function<OpenedStore(std::string_view application_id, const PersistOptions& options)>;
using RegisterActions = std::function<void(App& app)>;
using DefaultWindowSize = std::function<WindowSize()>;
using BuildApp = std::function<std::unique_ptr<widget::Widget>()>;
using RenderShot = std::function<welm::Expected<void, std::string>(const ScreenshotRequest& request)>;
using UnusedCallback = std::function<void()>;

struct LaunchConfig {
    std::string application_id;
    // Four further lists the layer does not read.
    std::array<std::vector<std::string>, 4> lists;
    // The screenshot scene names the application knows. Any scene name is passed on to
    // render_shot, listed or not.
    std::vector<std::string> screenshot_scenes;

    // Fifteen callback slots: the five the layer calls, then ten it never calls.
    OpenPersistence open_persistence;
    RegisterActions register_actions;
    DefaultWindowSize default_window_size;
    BuildApp build_app;
    RenderShot render_shot;
    std::array<UnusedCallback, 10> unused_callbacks;

    // Three flags the layer does not read.
    std::array<bool, 3> flags{};
};

// Stores the process's arguments for run_or_exit. Call it first thing in main.
void init_process(int argc, char** argv);

// Runs the application with the arguments given to init_process, calling the callbacks in this
// order: open_persistence, register_actions, default_window_size, then the window with
// build_app and the frame loop. With --screenshot: register_actions, default_window_size,
// render_shot (no persistence, no window, no SDL). Returns when the application ends; when it
// cannot run, prints one line on standard error and ends the process (status 2 for a usage
// error, 1 otherwise).
void run_or_exit(const LaunchConfig& config);

// run_or_exit without ending the process: the exit status (0 when the application ended
// normally). `args` is the whole argument vector, program name first.
int run(const LaunchConfig& config, std::span<const std::string> args);

// Asks the running frame loop for a frame soon. Safe from any thread; nothing happens when no
// window runs.
void request_frame();

}  // namespace launch
}  // namespace welm_ui
