// Parsing of the layer's command line.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "result/result.h"
#include "welm_ui/launch.h"

namespace welm_ui::launch {

struct Interactive {
    bool operator==(const Interactive&) const = default;
};

using Mode = std::variant<Interactive, ScreenshotRequest>;

// `args` without the program name. The error is a one-line description of what is wrong.
welm::Expected<Mode, std::string> parse_command_line(std::span<const std::string> args);

// The usage text for `program`.
std::string usage(std::string_view program);

}  // namespace welm_ui::launch
