// The pure pieces of the work record's stored forms.
#include <gtest/gtest.h>

#include <limits>

#include "model/agent_work.h"

namespace chat {
namespace {

// The lower-case words of the older layout map to states and outcomes, and capitalised or misspelt
// words give nullopt. Each kind reads only its own arguments: "done" takes the third, "doing" the
// third and fourth, and "waiting" the second, while "no_change" ignores its text.
TEST(AgentWorkPieces, OlderLayoutWords) {
    EXPECT_EQ(agent_state_from_kind("done", "a", "sent", "x"), (AgentWorkState{AgentWorkState::Done{"sent"}}));
    EXPECT_EQ(agent_state_from_kind("doing", "a", "d", "b"), (AgentWorkState{AgentWorkState::Doing{"d", "b"}}));
    EXPECT_EQ(agent_state_from_kind("waiting", "mail", "", ""), (AgentWorkState{AgentWorkState::Waiting{"mail"}}));
    EXPECT_EQ(agent_state_from_kind("Done", "", "", ""), std::nullopt);
    EXPECT_EQ(parse_reasoning_route("floor"), ReasoningRoute::Floor);
    EXPECT_EQ(parse_reasoning_route("Model"), std::nullopt);
    EXPECT_EQ(outcome_from_word("refused", "busy"), (AgentStepOutcome{AgentStepOutcome::Refused{"busy"}}));
    EXPECT_EQ(outcome_from_word("no_change", "x"), (AgentStepOutcome{AgentStepOutcome::NoChange{}}));
    EXPECT_EQ(outcome_from_word("nochange", ""), std::nullopt);
}

TEST(AgentWorkPieces, StepKeysAndSequences) {
    // Only a key of exactly eight decimal digits gets the "legacy_step_" prefix. Seven digits, or
    // a hex letter such as 'a', leave the key as it is.
    EXPECT_EQ(step_id_for_key("00000042"), "legacy_step_00000042");
    EXPECT_EQ(step_id_for_key("0000042"), "0000042");
    EXPECT_EQ(step_id_for_key("0000004a"), "0000004a");
    EXPECT_EQ(step_id_for_key("s1"), "s1");
    // 2^63 does not fit the signed stored form, so it is stored as a negative number, and a
    // negative stored sequence reads back as 0, while 7 survives the trip.
    EXPECT_LT(stored_step_sequence(std::uint64_t{1} << 63), 0);
    EXPECT_EQ(read_step_sequence(stored_step_sequence(std::uint64_t{1} << 63)), 0u);
    EXPECT_EQ(read_step_sequence(stored_step_sequence(7)), 7u);
}

TEST(AgentWorkPieces, TraceOrderIsSequenceThenIdBytes) {
    auto step = [](std::string id, std::uint64_t seq, std::string label) {
        return AgentStep{std::move(id), seq, "r", std::move(label), {}};
    };
    // Sequence 1 comes first ("2" and "4"), and "z" (0x7a) sorts before the byte 0xc3. The two
    // ("a", 2) steps keep their input order, 3 then 5, so the sort is stable.
    std::vector<AgentStep> steps{step("b", 2, "1"), step("\xc3\xa9", 1, "2"), step("a", 2, "3"), step("z", 1, "4"),
                                 step("a", 2, "5")};
    sort_agent_steps(steps);
    std::string labels;
    for (const auto& s : steps) labels += s.label;
    EXPECT_EQ(labels, "42351");  // "z" < "\xc3\xa9" as bytes; equal keys keep their order
}

}  // namespace
}  // namespace chat
