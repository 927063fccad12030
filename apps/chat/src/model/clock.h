// The program's one clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace chat {

// Used when the system clock reads a time before 1970: 2026-06-26T12:40:00Z.
inline constexpr std::int64_t kClockFallbackSecs = 1'782'477'600;

// Whole seconds since 1970-01-01T00:00:00Z, the fraction dropped.
std::int64_t unix_now_secs();

// unix_now_secs for a given clock reading.
std::int64_t unix_secs_at(std::chrono::system_clock::time_point now);

}  // namespace chat
