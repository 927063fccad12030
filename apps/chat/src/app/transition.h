// An animated open/closed value between 0 and 1.
#pragma once

namespace chat {

struct Transition {
    double value = 0.0;
    bool target_open = false;

    // At rest, open (value 1) or closed (value 0).
    static Transition open() { return {1.0, true}; }
    static Transition closed() { return {0.0, false}; }
};

}  // namespace chat
