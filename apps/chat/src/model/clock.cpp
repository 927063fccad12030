/*
 * Turns a system clock reading into whole Unix seconds, with a fixed fallback for readings before
 * the epoch.
 */
#include "model/clock.h"

namespace chat {

std::int64_t unix_secs_at(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // Readings before the epoch give the fixed constant rather than a negative count.
    if (since_epoch < std::chrono::system_clock::duration::zero()) return kClockFallbackSecs;
    // `duration_cast` truncates, so 1.9 s after the epoch gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::int64_t unix_now_secs() { return unix_secs_at(std::chrono::system_clock::now()); }

}  // namespace chat
