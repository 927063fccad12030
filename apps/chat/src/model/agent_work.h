// The work record of an agent on a message: where its task stands and since when, why it took
// its route, and the steps it performed. Two records are equal field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace chat {

struct AgentWorkState {
    struct Taken {
        bool operator==(const Taken&) const = default;
    };
    // Waiting on another application.
    struct Waiting {
        std::string app;
        bool operator==(const Waiting&) const = default;
    };
    // What the agent is doing, and on what.
    struct Doing {
        std::string did;
        std::string about;
        bool operator==(const Doing&) const = default;
    };
    struct Done {
        std::string did;
        bool operator==(const Done&) const = default;
    };
    struct Refused {
        bool operator==(const Refused&) const = default;
    };

    std::variant<Taken, Waiting, Doing, Done, Refused> value;

    bool operator==(const AgentWorkState&) const = default;
};

enum class ReasoningRoute : std::uint8_t { Model, Floor };

struct AgentReasoning {
    ReasoningRoute route = ReasoningRoute::Model;
    std::string why;

    bool operator==(const AgentReasoning&) const = default;
};

struct AgentStepOutcome {
    struct Asked {
        bool operator==(const Asked&) const = default;
    };
    struct Applied {
        bool operator==(const Applied&) const = default;
    };
    struct NoChange {
        bool operator==(const NoChange&) const = default;
    };
    struct Refused {
        std::string why;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Asked, Applied, NoChange, Refused> value;

    bool operator==(const AgentStepOutcome&) const = default;
};

struct AgentStep {
    std::string id;              // the step's identity
    std::uint64_t sequence = 0;  // position in the trace
    std::string resource;        // the resource the step acted on
    std::string label;           // text describing the step
    AgentStepOutcome outcome;

    bool operator==(const AgentStep&) const = default;
};

struct AgentWork {
    AgentWorkState state;
    std::int64_t since = 0;  // Unix seconds at which the task entered `state`
    std::optional<AgentReasoning> reasoning;
    std::vector<AgentStep> trace;

    bool operator==(const AgentWork&) const = default;
};

// The state and its time as stored together in the document.
struct StoredAgentTransition {
    AgentWorkState state;
    std::int64_t since = 0;

    bool operator==(const StoredAgentTransition&) const = default;
};

}  // namespace chat

namespace chat {

// Pure pieces of the stored forms of the work record, shared by its document reader and writer.

// The state named by an older layout's "kind" word ("taken", "waiting", "doing", "done",
// "refused") with its texts; none for any other word.
std::optional<AgentWorkState> agent_state_from_kind(std::string_view kind, std::string_view app, std::string_view did,
                                                    std::string_view about);
// "model" / "floor"; none for any other word.
std::optional<ReasoningRoute> parse_reasoning_route(std::string_view word);
// An outcome stored as a bare word ("asked", "applied", "no_change", or "refused" with `why`);
// none for any other word.
std::optional<AgentStepOutcome> outcome_from_word(std::string_view word, std::string_view why);
// The id of the step stored under `key`: "legacy_step_{key}" for older eight-digit keys, the key
// itself otherwise.
std::string step_id_for_key(std::string_view key);
// The unsigned sequence as the document's signed integer (2^63 and above become negative), and
// back (negative values read as 0).
std::int64_t stored_step_sequence(std::uint64_t sequence);
std::uint64_t read_step_sequence(std::int64_t stored);
// Trace order: sequence ascending, ties by id in byte order; stable.
void sort_agent_steps(std::vector<AgentStep>& steps);

}  // namespace chat
