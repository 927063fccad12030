#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace welm_testing {

// Polls `done` until it holds; gives up after a generous limit so a hang fails instead of
// blocking the suite.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace welm_testing
