// The parts of a message kept as JSON or written by the agent work writer: "reference" and
// "work", on insertion and when read back.
#include <gtest/gtest.h>

#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/tests/doc_test_support.h"
#include "model/json_forms.h"

namespace chat {
namespace {

using namespace chat::testing;

// Builds a message with every part set, so insertion writes every key. The reference span covers
// bytes 4 to 12 of "see #general", which is exactly "#general", and work holds one step with an
// Applied outcome.
Message full_message() {
    Message m;
    m.author = "u_agent";
    m.ts = 9;
    m.text = "see #general";
    m.reactions = {{"\xF0\x9F\x91\x8D", {"u_1"}}};
    m.mentions = {{"u_2", 0, 2, true}};
    m.reference = ResourceRef{"chat.channel", "c_general", "#general", Span{4, 12, SpanUnit::Bytes}};
    m.work = AgentWork{{AgentWorkState::Done{"linked"}}, 8, AgentReasoning{ReasoningRoute::Model, "asked"},
                       {{"s1", 1, "chat.channel:c_general", "link", {AgentStepOutcome::Applied{}}}}};
    m.history = {{1, "old"}};
    m.attachment = FileAttachment{"f", std::string(64, 'a'), 3};
    return m;
}

TEST(MessageJsonParts, InsertWritesReferenceAndWorkInTheirPlace) {
    Document doc = make_doc();
    ASSERT_TRUE(insert_message(doc, "c_1", "m_1", full_message()));
    const ObjId msg = *find_message(doc, "c_1", "m_1");
    // Reference and work are written after mentions and before history, so the expected key order
    // fixes where they go among the other keys.
    EXPECT_EQ(keys_written_last(doc, msg),
              (std::vector<std::string>{"id", "author", "ts", "parent", "edited", "text", "reactions", "mentions",
                                        "reference", "work", "history", "attachment"}));
    // Reference is stored as one JSON string, with a missing label or span written out in full and
    // the span unit written by name. Work is stored as a nested map instead.
    EXPECT_EQ(get_str(doc, msg, "reference"),
              R"({"kind":"chat.channel","id":"c_general","label":"#general","span":{"start":4,"end":12,"unit":"Bytes"}})");
    EXPECT_TRUE(get_map(doc, msg, "work"));

    // full_message leaves id and channel empty. The reader fills them from the stored "id" and
    // from the channel list, so the expected record takes the values that were passed to
    // insert_message.
    Message want = full_message();
    want.id = "m_1";
    want.channel = "c_1";
    EXPECT_EQ(read_messages(doc, "c_1"), std::vector<Message>{want});
}

TEST(MessageJsonParts, AbsentPartsAreNotWritten) {
    Document doc = make_doc();
    Message m = full_message();
    m.reference.reset();
    m.work.reset();
    ASSERT_TRUE(insert_message(doc, "c_1", "m_1", m));
    const ObjId msg = *find_message(doc, "c_1", "m_1");
    // A reset optional leaves no key at all; it is not written as an empty or null value.
    EXPECT_FALSE(doc.get(msg, "reference")->has_value());
    EXPECT_FALSE(doc.get(msg, "work")->has_value());

    // A reference without span is written with "span" null.
    m.reference = ResourceRef{"chat.people", "", "people", std::nullopt};
    ASSERT_TRUE(insert_message(doc, "c_1", "m_2", m));
    EXPECT_EQ(get_str(doc, *find_message(doc, "c_1", "m_2"), "reference"),
              R"({"kind":"chat.people","id":"","label":"people","span":null})");
    // Index 1 holds "m_2" because insertion appends and the reader keeps list order.
    EXPECT_EQ(read_messages(doc, "c_1")[1].reference, m.reference);
}

TEST(MessageJsonParts, AStoredReferenceThatDoesNotDecodeReadsAsNone) {
    using automerge_doc::Scalar;
    struct Case {
        const char* name;
        Scalar stored;
        std::optional<ResourceRef> want;
    };
    // Key order inside the object does not matter, and an array in kind, id, label, span order
    // decodes the same way. Unknown keys are skipped. A missing label, text after the object, a
    // non-JSON string, an empty string and a scalar that is not a string all read as no reference.
    const Case cases[] = {
        {"without span", std::string(R"({"label":"l","id":"i","kind":"k"})"), ResourceRef{"k", "i", "l", {}}},
        {"as an array", std::string(R"(["k","i","l",null])"), ResourceRef{"k", "i", "l", {}}},
        {"unknown keys skipped", std::string(R"({"kind":"k","id":"i","label":"l","x":[1]})"),
         ResourceRef{"k", "i", "l", {}}},
        {"missing label", std::string(R"({"kind":"k","id":"i"})"), std::nullopt},
        {"trailing text", std::string(R"({"kind":"k","id":"i","label":"l"} x)"), std::nullopt},
        {"not JSON", std::string("chat.channel:c_1"), std::nullopt},
        {"empty", std::string(), std::nullopt},
        {"not a string", std::int64_t{1}, std::nullopt},
    };
    for (const Case& c : cases) {
        Document doc = make_doc();
        Message m;
        m.text = "t";
        // The message is first inserted without a reference. Its "reference" key is then
        // overwritten by hand, so the stored value never passes through the writer.
        ASSERT_TRUE(insert_message(doc, "c_1", "m_1", m));
        put(doc, *find_message(doc, "c_1", "m_1"), "reference", c.stored);
        const auto read = read_messages(doc, "c_1");
        ASSERT_EQ(read.size(), 1u) << c.name;
        EXPECT_EQ(read[0].reference, c.want) << c.name;
        // A reference that does not decode drops only that part. The message is still read, and
        // its other fields stay as they were.
        EXPECT_EQ(read[0].text, "t") << c.name;
    }
}

}  // namespace
}  // namespace chat
