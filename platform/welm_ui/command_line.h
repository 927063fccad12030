// Parsing of the layer's command line.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "result/result.h"
#include "welm_ui/launch_request.h"

namespace welm_ui::launch {

// The window (no mode option), with --theme and --text-scale.
struct Interactive {
    LookRequest look;
    bool operator==(const Interactive&) const = default;
};

// Print this copy's sync ticket and end (--sync-ticket).
struct PrintSyncTicket {
    bool operator==(const PrintSyncTicket&) const = default;
};

// The interactive application without a window, driven through standard input (--headless).
struct Headless {
    bool operator==(const Headless&) const = default;
};

using Mode = std::variant<Interactive, ScreenshotRequest, PrintSyncTicket, Headless>;

// `args` without the program name. The error is a one-line description of what is wrong.
welm::Expected<Mode, std::string> parse_command_line(std::span<const std::string> args);

// The usage text for `program`.
std::string usage(std::string_view program);

}  // namespace welm_ui::launch
