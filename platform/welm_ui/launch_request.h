// What a command line asks the program to do, kept apart from the launch itself so that the
// small launcher can read a command line without the window and its libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "welm_ui/theme.h"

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
    std::optional<ThemeKind> theme;
    bool operator==(const ScreenshotRequest&) const = default;
};

// What the command line asks of the window's look; what it leaves unset follows the desktop.
struct LookRequest {
    std::optional<ThemeKind> theme;
    std::optional<float> text_scale;
    bool operator==(const LookRequest&) const = default;
};

// The text scales the window takes, from the command line or the desktop.
inline constexpr float kMinWindowTextScale = 0.5f;
inline constexpr float kMaxWindowTextScale = 3.0f;

}  // namespace welm_ui::launch
