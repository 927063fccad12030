// Formatting of values for display.
#pragma once

#include <cstdint>
#include <string>

namespace welm_ui::format {

// A byte count in 1024-based units: "512 B", "83.0 KB", "1.2 MB", "3.5 GB" (GB is the largest
// unit, so very large counts read "2048.0 GB").
std::string bytes(std::uint64_t count);

}  // namespace welm_ui::format
