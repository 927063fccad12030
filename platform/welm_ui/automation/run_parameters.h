// The parameters of RunAction: a JSON object with one text per parameter the action lists, and
// "confirm": true for an action marked destructive. Read against the action's own listing, so
// every refusal names what was wrong and what the action takes.
#pragma once

#include <string>
#include <string_view>

#include "result/result.h"
#include "welm_actions/resource.h"

namespace welm_ui::automation {

struct RunParameters {
    welm_actions::ActionArgs args;
    bool confirm = false;
};

// `json` ("" counts as {}) read for `spec`: every key a listed parameter (or "confirm", a
// boolean), each value a text, a choice's value one of its choices, every required parameter
// without a default present. The error is a sentence for the caller.
welm::Expected<RunParameters, std::string> read_run_parameters(const welm_actions::ActionSpec& spec,
                                                               std::string_view json);

}  // namespace welm_ui::automation
