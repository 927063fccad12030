// Bounds on the texts of actions: every text field of every kind has one, an action at a bound
// is applied, one byte more is refused with a clear error and writes nothing.
#include "actions/bounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "actions/apply.h"
#include "actions/registry.h"
#include "actions/tests/sample_actions.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/structure.h"
#include "welm_actions/executor.h"

namespace chat {
namespace {

using A = ChatAction;

// Both required and optional string members count as text fields, since either can carry an
// oversized value.
template <class M>
constexpr bool is_text =
    std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>;

// Every text field a kind declares (the fields of its JSON form), whichever kinds there are: an
// oversized value in any of them is refused, and the error names the field.
TEST(ActionBounds, EveryTextFieldOfEveryKindIsBounded) {
    // 100 000 bytes exceeds every bound in the next test, the largest being 65 536.
    const std::string huge(100'000, 'x');
    std::size_t checked = 0;
    for (const ChatAction& sample : testing::one_action_per_kind()) {
        // Each sample must pass unchanged, so any refusal below comes from the one field that was
        // made oversized.
        ASSERT_EQ(oversized_action_text(sample), std::nullopt) << chat_action_debug_text(sample);
        // Expands every variant of the JSON layout at compile time; check_kind returns early for
        // every kind except the one the sample holds.
        std::apply(
            [&](const auto&... kinds) {
                const auto check_kind = [&](const auto& kind) {
                    using K = typename std::decay_t<decltype(kind)>::type;
                    if (!std::holds_alternative<K>(sample.value)) return;
                    std::apply(
                        [&](const auto&... fields) {
                            const auto check_field = [&](const auto& field) {
                                using M = typename std::decay_t<decltype(field)>::member_type;
                                // Non-text members (numbers, flags, nested records) are skipped at
                                // compile time rather than at run time.
                                if constexpr (is_text<M>) {
                                    ChatAction oversized = sample;
                                    // Writes the oversized value through the field's member
                                    // pointer into a copy, so the sample itself stays valid for
                                    // the next field.
                                    std::get<K>(oversized.value).*(field.member) = huge;
                                    const std::optional<std::string> error =
                                        oversized_action_text(oversized);
                                    ASSERT_TRUE(error) << kind.json_name << "." << field.name;
                                    // Only the start of the error is fixed here, the field name
                                    // then " exceeds "; the exact wording, with the limit, is
                                    // checked in the next test.
                                    EXPECT_TRUE(
                                        error->starts_with(std::string(field.name) + " exceeds "))
                                        << kind.json_name << ": " << *error;
                                    ++checked;
                                }
                            };
                            (check_field(fields), ...);
                        },
                        kind.fields);
                };
                (check_kind(kinds), ...);
            },
            json_records::Form<ChatAction>::layout.variants);
    }
    // The count is summed over all samples and compared with the number of kinds.
    EXPECT_GE(checked, kChatActionKinds);  // every kind carries at least one text
}

// A dotted path such as "attachment.name" names a nested field, and that path is what the error
// must start with.
struct BoundCase {
    const char* field;
    std::size_t limit;
    // The action with `text` in the field.
    std::function<ChatAction(const std::string& text)> make;
};

AgentWork work_with(const std::function<void(AgentWork&)>& fill) {
    AgentWork work;
    fill(work);
    return work;
}

// Builds a trace step with its second field fixed at 1 and, unless given, a default outcome.
AgentStep step(std::string id, std::string resource, std::string label,
               AgentStepOutcome outcome = {}) {
    return AgentStep{std::move(id), 1, std::move(resource), std::move(label), std::move(outcome)};
}

// Each bound at its limit and one byte over, nested texts included.
TEST(ActionBounds, TextsUpToTheirLimitPassAndOneByteMoreIsRefused) {
    // A SendMessage whose only variable part is the text; reply, attachment, mentions and
    // reference are all empty.
    const auto send = [](std::string text) {
        return A::SendMessage{"c_1",        "m_1",        "u_1", 1,           std::move(text),
                              std::nullopt, std::nullopt, {},    std::nullopt};
    };
    const auto with_attachment = [](std::string name, std::string blob) {
        return A::SendMessage{
            "c_1", "m_1",       "u_1", 1, "", std::nullopt, FileAttachment{name, blob, 1},
            {},    std::nullopt};
    };
    const auto agent = [](AgentWork work, std::optional<std::string> say = std::nullopt) {
        return A::SetAgentWork{"c_1", "m_1", std::move(work), std::move(say)};
    };
    // Each entry pairs the name the error must give with the largest byte count that passes.
    const BoundCase cases[] = {
        {"text", 65'536, [&](const std::string& t) { return ChatAction(send(t)); }},
        {"text", 65'536,
         [](const std::string& t) {
             return ChatAction(A::EditMessage{"c_1", "m_1", t, 2});
         }},
        {"id", 128,
         [](const std::string& t) {
             return ChatAction(A::EditMessage{"c_1", t, "x", 2});
         }},
        {"author", 128,
         [](const std::string& t) {
             return ChatAction(A::SendMessage{
                 "c_1", "m_1", t, 1, "x", std::nullopt, std::nullopt, {}, std::nullopt});
         }},
        {"parent", 128,
         [](const std::string& t) {
             return ChatAction(
                 A::SendMessage{"c_1", "m_1", "u_1", 1, "x", t, std::nullopt, {}, std::nullopt});
         }},
        {"attachment.name", 255,
         [&](const std::string& t) { return ChatAction(with_attachment(t, "b")); }},
        {"attachment.blob", 64,
         [&](const std::string& t) { return ChatAction(with_attachment("a", t)); }},
        {"mentions.user", 128,
         [&](const std::string& t) {
             A::SendMessage a = send("@x");
             // The first mention is valid, so a refusal must come from the second: every element
             // of the list is checked, and the error names the path without an index.
             a.mentions = {Mention{"u_ok", 0, 1, false}, Mention{t, 0, 2, false}};
             return ChatAction(a);
         }},
        {"reference.label", 256,
         [&](const std::string& t) {
             A::SendMessage a = send("see");
             a.reference = ResourceRef{"chat.message", "m_0", t, std::nullopt};
             return ChatAction(a);
         }},
        {"emoji", 64,
         [](const std::string& t) {
             return ChatAction(A::AddReaction{"c_1", "m_1", t, "u_1"});
         }},
        {"emoji", 64,
         [](const std::string& t) {
             return ChatAction(A::RemoveReaction{"c_1", "m_1", t, "u_1"});
         }},
        {"name", 256,
         [](const std::string& t) {
             return ChatAction(A::CreateChannel{"ws", "", "c_9", t, ChannelKind::Text});
         }},
        {"category", 128,
         [](const std::string& t) {
             return ChatAction(A::CreateChannel{"ws", t, "c_9", "n", ChannelKind::Text});
         }},
        {"name", 256,
         [](const std::string& t) {
             return ChatAction(A::CreateCategory{"ws", "cat_9", t});
         }},
        {"workspace", 128,
         [](const std::string& t) {
             return ChatAction(A::CreateCategory{t, "cat_9", "n"});
         }},
        {"name", 256,
         [](const std::string& t) {
             return ChatAction(A::RenameCategory{"cat_1", t});
         }},
        {"name", 256,
         [](const std::string& t) {
             return ChatAction(A::RenameChannel{"c_1", t});
         }},
        {"user", 128,
         [](const std::string& t) {
             return ChatAction(A::MarkRead{"c_1", t, 1});
         }},
        {"user", 128,
         [](const std::string& t) {
             return ChatAction(A::JoinCall{"c_v", t});
         }},
        {"channel", 128,
         [](const std::string& t) {
             return ChatAction(A::SetCallState{t, "u_1", true, false, false, false});
         }},
        {"ticket", 8'192,
         [](const std::string& t) {
             return ChatAction(A::SetCallTicket{"c_v", "u_1", t});
         }},
        {"say", 65'536, [&](const std::string& t) { return ChatAction(agent(AgentWork{}, t)); }},
        {"work.state.app", 256,
         [&](const std::string& t) {
             return ChatAction(agent(
                 work_with([&](AgentWork& w) { w.state.value = AgentWorkState::Waiting{t}; })));
         }},
        {"work.state.about", 65'536,
         [&](const std::string& t) {
             return ChatAction(agent(work_with([&](AgentWork& w) {
                 w.state.value = AgentWorkState::Doing{"x", t};
             })));
         }},
        {"work.reasoning.why", 65'536,
         [&](const std::string& t) {
             return ChatAction(agent(work_with([&](AgentWork& w) {
                 w.reasoning = AgentReasoning{ReasoningRoute::Floor, t};
             })));
         }},
        {"work.trace.id", 128,
         [&](const std::string& t) {
             return ChatAction(
                 agent(work_with([&](AgentWork& w) { w.trace = {step(t, "r", "l")}; })));
         }},
        {"work.trace.label", 256,
         [&](const std::string& t) {
             return ChatAction(agent(work_with([&](AgentWork& w) {
                 // As with mentions, the oversized label sits in the second step, so steps after
                 // the first are checked too.
                 w.trace = {step("s1", "r", "l"), step("s2", "r", t)};
             })));
         }},
        {"work.trace.outcome.why", 65'536,
         [&](const std::string& t) {
             return ChatAction(agent(work_with([&](AgentWork& w) {
                 w.trace = {step("s1", "r", "l", AgentStepOutcome{AgentStepOutcome::Refused{t}})};
             })));
         }},
    };
    for (const BoundCase& c : cases) {
        // For the emoji case, 64 'a' bytes pass this check although they are not an emoji: this
        // function checks length only, and the emoji rule is a separate refusal.
        const ChatAction at_limit = c.make(std::string(c.limit, 'a'));
        const ChatAction over = c.make(std::string(c.limit + 1, 'a'));
        EXPECT_EQ(oversized_action_text(at_limit), std::nullopt) << c.field;
        // The message is exact; for example the emoji case must answer "emoji exceeds 64 bytes".
        EXPECT_EQ(oversized_action_text(over),
                  std::string(c.field) + " exceeds " + std::to_string(c.limit) + " bytes")
            << chat_action_kind_name(over.kind_index());
    }
}

// The message is inserted directly, not through an action, and committed, so the tests start with
// nothing pending.
Document doc_with_a_message(std::string text) {
    Document doc = Document::create();
    EXPECT_TRUE(write_channel(doc, "c_1", "ws", "", "general", "", false, 0));
    Message message;
    message.author = "u_1";
    message.text = std::move(text);
    EXPECT_TRUE(insert_message(doc, "c_1", "m_1", message));
    doc.commit();
    return doc;
}

// An edit is held to the limit of a new message; a refused action is an error for whoever sent
// it and leaves nothing pending in the document.
TEST(ActionBounds, AnEditOverTheMessageLimitIsRefusedAndWritesNothing) {
    Document doc = doc_with_a_message("before");
    const auto heads = doc.heads();
    // 65 537 bytes is one over the 65 536 limit that a new message's text also has.
    const auto refused =
        apply_chat_action(A::EditMessage{"c_1", "m_1", std::string(65'537, 'e'), 5}, doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), welm_actions::ActionError::refused("text exceeds 65536 bytes"));
    // commit() having no value shows the refused edit left nothing pending to commit.
    EXPECT_FALSE(doc.commit().has_value());  // nothing pending
    EXPECT_EQ(doc.heads(), heads);

    // From outside, through the registered decoder and the executor.
    welm_actions::ActionRegistry registry;
    register_chat_action_decoder(registry);
    const std::string payload =
        write_chat_action_json(A::AddReaction{"c_1", "m_1", std::string(65, 'x'), "u_1"});
    // The payload goes through the registered decoder under "chat.action"; the executor's error
    // text adds the "action refused: " prefix to the same reason.
    const auto outside = welm_actions::executor::dispatch_encoded(
        registry, doc,
        welm_actions::EncodedAction{"chat.action", {payload.begin(), payload.end()}});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().display(), "action refused: emoji exceeds 64 bytes");
    EXPECT_EQ(doc.heads(), heads);

    // Exactly at the limit the edit applies, and the earlier text "before" becomes the one history
    // entry.
    ASSERT_TRUE(apply_chat_action(A::EditMessage{"c_1", "m_1", std::string(65'536, 'e'), 5}, doc));
    const auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.size(), 65'536u);
    EXPECT_EQ(messages[0].history.size(), 1u);
}

// A reaction is one emoji: anything else is refused with that reason, from the program and from
// outside alike, and writes nothing; an emoji is added.
TEST(ActionBounds, AReactionThatIsNotOneEmojiIsRefused) {
    Document doc = doc_with_a_message("hello");
    const auto heads = doc.heads();
    welm_actions::ActionRegistry registry;
    register_chat_action_decoder(registry);
    // Texts to refuse: a plain word, the empty string, the same byte sequence twice, a letter
    // before that sequence, and 64 tildes, which are within the length bound so only the emoji
    // rule can refuse them.
    for (const std::string& text : {std::string("e1"), std::string(), std::string("\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D"),
                                    std::string("a\xF0\x9F\x91\x8D"), std::string(64, '~')}) {
        const auto refused = apply_chat_action(A::AddReaction{"c_1", "m_1", text, "u_1"}, doc);
        ASSERT_FALSE(refused) << text;
        // Every failure gives the same reason, whatever is wrong with the text.
        EXPECT_EQ(refused.error(), welm_actions::ActionError::refused("reaction is not an emoji"));
        const std::string payload = write_chat_action_json(A::AddReaction{"c_1", "m_1", text, "u_1"});
        const auto outside = welm_actions::executor::dispatch_encoded(
            registry, doc, welm_actions::EncodedAction{"chat.action", {payload.begin(), payload.end()}});
        ASSERT_FALSE(outside) << text;
        EXPECT_EQ(outside.error().display(), "action refused: reaction is not an emoji");
    }
    // After all ten refusals (direct and dispatched), nothing is pending and the heads are
    // unchanged.
    EXPECT_FALSE(doc.commit().has_value());
    EXPECT_EQ(doc.heads(), heads);

    // The accepted reaction is stored byte for byte as given, with u_1 as its only user.
    ASSERT_TRUE(apply_chat_action(A::AddReaction{"c_1", "m_1", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "u_1"}, doc));
    EXPECT_EQ(read_messages(doc, "c_1")[0].reactions,
              (std::vector<Reaction>{{"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"u_1"}}}));
}

}  // namespace
}  // namespace chat
