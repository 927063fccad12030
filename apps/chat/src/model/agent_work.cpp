/*
 * Supplies the conversions that the stored forms of an agent's work record share. Stored words map
 * to states, routes and step outcomes, with an empty optional for any unknown word. Step keys
 * become ids, step sequences convert between unsigned and the stored signed integer, and a trace
 * is sorted into its canonical order.
 */
#include "model/agent_work.h"

#include "model/text.h"

#include <algorithm>

namespace chat {

std::optional<AgentWorkState> agent_state_from_kind(std::string_view kind, std::string_view app, std::string_view did,
                                                    std::string_view about) {
    // Only the alternatives that hold text take the matching arguments; for "taken" and "refused",
    // all three texts are ignored.
    if (kind == "taken") return AgentWorkState{AgentWorkState::Taken{}};
    if (kind == "waiting") return AgentWorkState{AgentWorkState::Waiting{std::string(app)}};
    if (kind == "doing") return AgentWorkState{AgentWorkState::Doing{std::string(did), std::string(about)}};
    if (kind == "done") return AgentWorkState{AgentWorkState::Done{std::string(did)}};
    if (kind == "refused") return AgentWorkState{AgentWorkState::Refused{}};
    // Any other word, including an empty one or a word in different case, gives no state, and the
    // caller decides how to handle that.
    return std::nullopt;
}

std::optional<ReasoningRoute> parse_reasoning_route(std::string_view word) {
    if (word == "model") return ReasoningRoute::Model;
    if (word == "floor") return ReasoningRoute::Floor;
    return std::nullopt;
}

std::optional<AgentStepOutcome> outcome_from_word(std::string_view word, std::string_view why) {
    if (word == "asked") return AgentStepOutcome{AgentStepOutcome::Asked{}};
    if (word == "applied") return AgentStepOutcome{AgentStepOutcome::Applied{}};
    if (word == "no_change") return AgentStepOutcome{AgentStepOutcome::NoChange{}};
    if (word == "refused") return AgentStepOutcome{AgentStepOutcome::Refused{std::string(why)}};
    return std::nullopt;
}

std::string step_id_for_key(std::string_view key) {
    // A key accepted by `is_eight_digit_key` gets the "legacy_step_" prefix; every other key is
    // used unchanged as the id.
    if (is_eight_digit_key(key)) return "legacy_step_" + std::string(key);
    return std::string(key);
}

// Under C++20 the conversion is modular, so 2^63 is stored as -2^63 and 2^64-1 as -1.
std::int64_t stored_step_sequence(std::uint64_t sequence) { return static_cast<std::int64_t>(sequence); }

// Every negative stored value reads back as 0, so sequences of 2^63 and above come back as 0
// rather than as their original value.
std::uint64_t read_step_sequence(std::int64_t stored) { return stored < 0 ? 0 : static_cast<std::uint64_t>(stored); }

void sort_agent_steps(std::vector<AgentStep>& steps) {
    // Sorting (2,"b"), (1,"z"), (2,"a") gives (1,"z"), (2,"a"), (2,"b"); because the sort is
    // stable, steps with the same sequence and the same id keep their input order.
    std::stable_sort(steps.begin(), steps.end(), [](const AgentStep& a, const AgentStep& b) {
        if (a.sequence != b.sequence) return a.sequence < b.sequence;
        return a.id < b.id;  // std::string compares bytes as unsigned char
    });
}

}  // namespace chat
