/*
 * Builds the whole message as one string, then writes it in a single call and flushes it before
 * aborting.
 */
#include "actions/invariant.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace chat {

void encoding_invariant_failed(std::string_view message, const welm_actions::ActionError& error) {
    std::string line(message);
    line += ": ";
    line += error.debug();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace chat
