// The interactive window and its frame loop (internal to the launch library).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "welm_ui/launch.h"
#include "welm_ui/loop_service.h"

namespace welm_actions {
class ActionRegistry;
}

namespace welm_ui::launch {

struct WindowOptions {
    std::string title = "Chat";
    WindowSize size{1280, 800};
    // The theme and text scale asked for; what is unset follows the desktop, live.
    LookRequest look;
    // Without animation, a frame still runs this often (work finished elsewhere is picked up
    // in the application's sync).
    std::chrono::milliseconds idle_tick{100};
    std::chrono::microseconds animation_interval{16667};
    // An application that asks for steady frames without animating (one polling its media in a
    // call, say) gets one this often.
    std::chrono::microseconds steady_interval{33333};
    // Frames paint only when something asks for it (input, window events, animation, a service
    // that acted, an application with damage); even then a frame paints at least this often.
    std::chrono::milliseconds repaint_interval{1000};
    // The registry the application registered its actions in; the layer runs actions of the
    // application's resources with it (the stale call entry of a restart). None: it runs none.
    const welm_actions::ActionRegistry* registry = nullptr;
    // Served between frames and told of every frame drawn; they outlive the window.
    std::vector<LoopService*> services;
};

// Opens the window (where it was when it last closed, kept in the store's data directory),
// builds the application with `build_app`, runs frames until the window is closed (its close
// button, Ctrl+Q, or the process being asked to end), keeps the window's place and a running
// call for the next start, then releases the application. Returns the exit status; on failure
// prints one line on standard error first.
int run_window(const WindowOptions& options, const BuildApp& build_app, DocumentStore& store);

// Asks the running frame loop to serve its services soon, without a frame of its own. Safe from
// any thread; nothing happens when no window runs.
void request_service();

}  // namespace welm_ui::launch
