// What a command line asks the program to do, kept apart from the launch itself so that the
// small launcher can read a command line without the window and its libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace welm_ui::launch {

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

// A request for one screenshot, from the command line.
struct ScreenshotRequest {
    std::optional<std::filesystem::path> output;
    std::optional<std::string> scene;
    std::optional<float> text_scale;
    std::optional<WindowSize> size;
    bool operator==(const ScreenshotRequest&) const = default;
};

}  // namespace welm_ui::launch
