// Stops the program when a value that is always encodable could not be encoded.
#pragma once

#include <string_view>

#include "welm_actions/action.h"

namespace chat {

// Writes "{message}: {the error's debug text}" to standard error and aborts.
[[noreturn]] void encoding_invariant_failed(std::string_view message,
                                            const welm_actions::ActionError& error);

}  // namespace chat
