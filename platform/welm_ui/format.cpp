#include "welm_ui/format.h"

#include <cstdio>

namespace welm_ui::format {

std::string bytes(std::uint64_t count) {
    if (count < 1024) return std::to_string(count) + " B";
    static const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(count) / 1024.0;
    int unit = 0;
    // Move up while the value would still print as 1024.0 or more in this unit.
    while (unit < 2 && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    return buffer;
}

}  // namespace welm_ui::format
