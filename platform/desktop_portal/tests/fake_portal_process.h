// Runs the fake portal program (fake_portal.cpp) for one test, on the test's session bus.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_portal::test {

class FakePortal {
public:
    // Starts the fake in `mode` (ok, cancel, empty, silent) and waits until it owns the portal
    // name; none when it could not.
    static std::unique_ptr<FakePortal> start(std::string_view mode);

    // Stops the fake and removes its record.
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // The calls it received so far, one line each, oldest first.
    std::vector<std::string> calls() const;
    // The same, once there are at least `count` lines or after `limit`.
    std::vector<std::string> wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct Impl;
    explicit FakePortal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace desktop_portal::test
