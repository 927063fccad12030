/*
 * Tests context::humanize_identifier against a table of identifiers, and checks that
 * ActionContext::enriched_by fills a context's unset parts from a host context while keeping the
 * parts that are already set.
 */
#include "welm_actions/context.h"

#include <gtest/gtest.h>

namespace welm_actions {
namespace {

TEST(HumanizeIdentifier, Cases) {
    // As the table shows, a case change starts a new word, runs of '_', '-' and '.' become one
    // space or vanish at the ends, a run of capitals is one word ("HTTPServer" becomes "Http
    // server"), a digit stays with the letters before it, and only the first letter is
    // capitalised.
    const std::pair<const char*, const char*> cases[] = {
        {"SendMessage", "Send message"},
        {"SetAgentWork", "Set agent work"},
        {"MarkRead", "Mark read"},
        {"sendMessage", "Send message"},
        {"set_agent_work", "Set agent work"},
        {"new-channel", "New channel"},
        {"chat.message", "Chat message"},
        {"HTTPServer", "Http server"},
        {"OpenURL", "Open url"},
        {"Send2Go", "Send2 go"},
        {"__Leading--and..trailing__", "Leading and trailing"},
        {"UPPER", "Upper"},
        {"x", "X"},
        {"", ""},
        {"_-.", ""},
        {"caféOpen", "Café open"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(context::humanize_identifier(in), want) << in;
}

TEST(ActionContext, EnrichedByFillsOnlyTheEmptyParts) {
    ActionContext host;
    host.label = "Host label";
    host.application = ActionContext::Application{"org.example.Host", "Host"};
    host.resource = ActionContext::ResourceRef{"host:1", "host", "1"};

    ActionContext given;
    given.label = "Send message";
    given.resource = ActionContext::ResourceRef{"chat.message:m_1", "chat.message", "Message"};

    // The label and resource that given sets win. Only the application, which given leaves unset,
    // is taken from host.
    const ActionContext merged = given.enriched_by(host);
    EXPECT_EQ(merged.label, "Send message");
    EXPECT_EQ(merged.application, host.application);
    EXPECT_EQ(merged.resource, given.resource);

    // Enriching an empty context gives the host, and enriching by an empty context changes
    // nothing.
    EXPECT_EQ(ActionContext{}.enriched_by(host), host);
    EXPECT_EQ(given.enriched_by(ActionContext{}), given);

    // A part the host leaves empty stays empty; an empty text is still a set label.
    ActionContext blank;
    // An empty string still counts as a set label, so host's label never replaces it.
    blank.label = "";
    const ActionContext kept = blank.enriched_by(ActionContext{});
    EXPECT_EQ(kept.label, "");
    EXPECT_FALSE(kept.application);
    EXPECT_EQ(blank.enriched_by(host).label, "");
}

}  // namespace
}  // namespace welm_actions
