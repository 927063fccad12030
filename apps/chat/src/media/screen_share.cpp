/*
 * Asks the desktop portal for a screen cast of a single monitor or window, with the cursor drawn
 * into the picture and the choice not remembered, and gives the picked PipeWire node.
 * pick_screen_source wraps that node in a ScreenSource at the fixed share size. Each request runs
 * on its own portal runtime.
 */
#include "media/screen_share.h"

#include "desktop_portal/screen_cast.h"

namespace chat {

std::optional<std::uint32_t> request_screen_cast_node(desktop_portal::Runtime& runtime,
                                                      std::chrono::milliseconds time_limit) {
    desktop_portal::ScreenCastOptions options;
    // Both monitors and windows are offered; multiple = false limits the choice to one stream.
    options.source_types = desktop_portal::kMonitor | desktop_portal::kWindow;
    options.multiple = false;
    options.cursor_mode = desktop_portal::CursorMode::Embedded;
    options.persist_mode = desktop_portal::PersistMode::DoNotPersist;
    auto node = desktop_portal::request_screen_cast(runtime, options, time_limit);
    if (!node) {
        return std::nullopt;
    }
    return node.value();
}

std::optional<std::uint32_t> run_screen_cast_request(std::chrono::milliseconds time_limit) {
    // A fresh runtime for each request, destroyed when the request returns.
    desktop_portal::Runtime runtime;
    return request_screen_cast_node(runtime, time_limit);
}

std::optional<ScreenSource> pick_screen_source() {
    return pick_screen_source_within(kScreenCastTimeLimit);
}

std::optional<ScreenSource> pick_screen_source_within(std::chrono::milliseconds time_limit) {
    const auto node = run_screen_cast_request(time_limit);
    if (!node) {
        return std::nullopt;
    }
    // The size is always the share constants, whatever the picked source measures.
    return ScreenSource{*node, kScreenShareWidth, kScreenShareHeight};
}

}  // namespace chat
