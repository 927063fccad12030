// An animated open/closed value between 0 (closed) and 1 (open). Every operation that depends
// on time takes the instant it is asked at, so tests drive it with a clock of their own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "welm_ui/theme.h"

namespace chat {

struct Transition {
    using Clock = std::chrono::steady_clock;

    double from = 0.0;  // the value when the current movement began
    bool target_open = false;
    Clock::time_point start{};
    Clock::duration duration{};
    welm_ui::Easing easing = welm_ui::Easing::Linear;

    // At rest, open (value 1) or closed (value 0).
    static Transition open() { return at_rest(true); }
    static Transition closed() { return at_rest(false); }
    static Transition at_rest(bool open) {
        Transition t;
        t.from = open ? 1.0 : 0.0;
        t.target_open = open;
        return t;
    }

    bool is_open() const { return target_open; }

    // Moves toward open or closed from wherever the value is at `now`, over `seconds` +
    // `nanoseconds`; a zero duration lands at once. Asking for the current target changes nothing.
    void set_open(bool open, std::uint64_t seconds, std::uint32_t nanoseconds, welm_ui::Easing curve,
                  Clock::time_point now) {
        if (open == target_open) return;
        from = value(now);
        target_open = open;
        start = now;
        duration = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds) +
                                                               std::chrono::nanoseconds(nanoseconds));
        easing = curve;
    }
    void set_open(bool open, std::uint64_t seconds, std::uint32_t nanoseconds, welm_ui::Easing curve) {
        set_open(open, seconds, nanoseconds, curve, Clock::now());
    }

    // The value at `now`, in 0..1.
    double value(Clock::time_point now) const {
        const double to = target_open ? 1.0 : 0.0;
        const double t = progress(now);
        if (t >= 1.0) return to;
        return std::clamp(from + (to - from) * welm_ui::ease(easing, t), 0.0, 1.0);
    }
    double value() const { return value(Clock::now()); }

    bool is_animating(Clock::time_point now) const { return progress(now) < 1.0; }
    bool is_animating() const { return is_animating(Clock::now()); }

private:
    // Linear progress of the current movement, 1 once it is over (or when there is none).
    double progress(Clock::time_point now) const {
        if (duration <= Clock::duration::zero()) return 1.0;
        if (from == (target_open ? 1.0 : 0.0)) return 1.0;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double total = std::chrono::duration<double>(duration).count();
        return std::clamp(elapsed / total, 0.0, 1.0);
    }
};

}  // namespace chat
