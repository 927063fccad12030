/*
 * Tests the agent work record that set_agent_work keeps on a message: a "work" map holding the
 * transition and the reasoning as JSON text, plus a "trace" map with one entry per step id.
 * Helpers build channel "c_1" with two messages and wrap set_agent_work. Tests check the round
 * trip through read_agent_work, which keys a write touched (keys_written_last), and through
 * heads_moved that an unchanged write records nothing. The second half builds older layouts by
 * hand (a "state" map, eight-digit trace keys, the whole record as one JSON string) and checks how
 * they read and how the first write converts them.
 */
#include "doc/agent_work.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/tests/doc_test_support.h"
#include "model/json_forms.h"

namespace chat {
namespace {

using namespace chat::testing;
using State = AgentWorkState;
using Outcome = AgentStepOutcome;

// Every step touches the same resource and is applied by default, so tests vary only id, sequence,
// label and outcome.
AgentStep step(std::string id, std::uint64_t sequence, std::string label = "l",
               Outcome outcome = {Outcome::Applied{}}) {
    return AgentStep{std::move(id), sequence, "chat.channel:c_1", std::move(label), std::move(outcome)};
}

AgentWork work(State state, std::int64_t since, std::optional<AgentReasoning> reasoning = std::nullopt,
               std::vector<AgentStep> trace = {}) {
    return AgentWork{std::move(state), since, std::move(reasoning), std::move(trace)};
}

// Channel "c_1" with "m_empty" (no text yet) and "m_text" ("hello").
Document chat_doc() {
    // "m_empty" has an author but no text, so the say tests have an empty text to fill; the
    // inserts are committed before any test writes.
    Document doc = make_doc();
    Message m;
    m.author = "u_agent";
    EXPECT_TRUE(insert_message(doc, "c_1", "m_empty", m));
    m.text = "hello";
    EXPECT_TRUE(insert_message(doc, "c_1", "m_text", m));
    doc.commit();
    return doc;
}

// Dereferenced unchecked: the message must exist.
ObjId message_map(const Document& doc, std::string_view id = "m_empty") { return *find_message(doc, "c_1", id); }

// Likewise requires a "work" map, so it is used only after a write.
ObjId work_map(const Document& doc, std::string_view id = "m_empty") { return *get_map(doc, message_map(doc, id), "work"); }

ObjId trace_entry(const Document& doc, std::string_view key, std::string_view id = "m_empty") {
    return *get_map(doc, *get_map(doc, work_map(doc, id), "trace"), key);
}

bool apply(Document& doc, const AgentWork& w, std::optional<std::string_view> say = std::nullopt,
           std::string_view id = "m_empty") {
    // An error fails the test and counts as no change; otherwise the result is whether the call
    // reported a change.
    auto changed = set_agent_work(doc, "c_1", id, w, say);
    EXPECT_TRUE(changed);
    return changed && *changed;
}

TEST(AgentWorkDoc, RecordsReadBackAsWritten) {
    // The records cover the edges: negative, minimum and maximum since; two steps tied at sequence
    // 1; a non-ASCII step id; reasoning with quotes and a newline that the JSON form must escape;
    // and every outcome kind.
    const AgentWork records[] = {
        work({State::Taken{}}, 0),
        work({State::Waiting{"mail"}}, -5, AgentReasoning{ReasoningRoute::Floor, ""}),
        work({State::Doing{"sorting", "chat.channel:c_1"}}, 1'782'477'600,
             AgentReasoning{ReasoningRoute::Model, "asked to \"tidy\"\n"},
             {step("a", 1, "first", {Outcome::Asked{}}), step("b", 1, "tie", {Outcome::NoChange{}}),
              step("s", 2, "x", {Outcome::Refused{"busy"}}), step("\xC3\xA9t\xC3\xA9", 9)}),
        work({State::Done{"renamed \xF0\x9F\x8E\x89"}}, std::numeric_limits<std::int64_t>::min()),
        work({State::Refused{}}, std::numeric_limits<std::int64_t>::max(), std::nullopt,
             {step("only", std::numeric_limits<std::int64_t>::max())}),
    };
    for (const AgentWork& w : records) {
        Document doc = chat_doc();
        EXPECT_TRUE(apply(doc, w)) << encode_agent_work(w);
        EXPECT_EQ(read_agent_work(doc, message_map(doc)), w) << encode_agent_work(w);
        EXPECT_EQ(read_messages(doc, "c_1")[0].work, w);
        // Writing the same record again reports no change and moves no heads.
        EXPECT_FALSE(heads_moved(doc, [&] { EXPECT_FALSE(apply(doc, w)); })) << encode_agent_work(w);
    }
}

TEST(AgentWorkDoc, StoredForm) {
    Document doc = chat_doc();
    const AgentWork w = work({State::Done{"sent"}}, 5, std::nullopt, {step("s1", 3, "label", {Outcome::Refused{"no"}})});
    // Writes to the message map directly, without looking the message up by channel and id.
    ASSERT_TRUE(write_agent_work(doc, message_map(doc), w));
    const ObjId map = work_map(doc);
    // Keys are written in this order; the state is nested as its own object inside "transition",
    // with "since" beside it.
    EXPECT_EQ(keys_written_last(doc, map), (std::vector<std::string>{"transition", "reasoning", "trace"}));
    EXPECT_EQ(get_str(doc, map, "transition"), R"({"state":{"state":"done","did":"sent"},"since":5})");
    // An absent reasoning is stored as the text "null", not as a missing key.
    EXPECT_EQ(get_str(doc, map, "reasoning"), "null");
    const ObjId entry = trace_entry(doc, "s1");
    EXPECT_EQ(keys_written_last(doc, entry),
              (std::vector<std::string>{"present", "sequence", "resource", "label", "outcome"}));
    EXPECT_TRUE(get_bool(doc, entry, "present"));
    EXPECT_EQ(get_i64(doc, entry, "sequence"), 3);
    EXPECT_EQ(get_str(doc, entry, "resource"), "chat.channel:c_1");
    EXPECT_EQ(get_str(doc, entry, "label"), "label");
    EXPECT_EQ(get_str(doc, entry, "outcome"), R"({"outcome":"refused","why":"no"})");

    Document with_reasoning = chat_doc();
    ASSERT_TRUE(write_agent_work(with_reasoning, message_map(with_reasoning),
                                 work({State::Taken{}}, 1, AgentReasoning{ReasoningRoute::Model, "w"})));
    EXPECT_EQ(get_str(with_reasoning, work_map(with_reasoning), "reasoning"), R"({"route":"model","why":"w"})");
}

TEST(AgentWorkDoc, WritesOnlyWhatChanged) {
    Document doc = chat_doc();
    const AgentWork base = work({State::Doing{"d", "a"}}, 10, AgentReasoning{ReasoningRoute::Model, "why"},
                                {step("s1", 1), step("s2", 2)});
    ASSERT_TRUE(apply(doc, base));
    doc.commit();
    const ObjId map = work_map(doc);

    AgentWork later = base;
    later.since = 11;
    EXPECT_TRUE(apply(doc, later));
    // Changing only since rewrites "transition" alone, since state and since share that one text.
    EXPECT_EQ(keys_written_last(doc, map), (std::vector<std::string>{"transition"}));

    later.reasoning.reset();
    EXPECT_TRUE(apply(doc, later));
    // Dropping the reasoning overwrites it with "null".
    EXPECT_EQ(keys_written_last(doc, map), (std::vector<std::string>{"reasoning"}));
    EXPECT_EQ(get_str(doc, map, "reasoning"), "null");

    // A changed outcome rewrites "present" and "outcome" of that step only.
    later.trace[1].outcome = {Outcome::Asked{}};
    EXPECT_TRUE(apply(doc, later));
    // Neither the work map nor the unchanged step is rewritten; only the changed entry gets its
    // "present" and "outcome" again.
    EXPECT_TRUE(keys_written_last(doc, map).empty());
    EXPECT_TRUE(keys_written_last(doc, trace_entry(doc, "s1")).empty());
    EXPECT_EQ(keys_written_last(doc, trace_entry(doc, "s2")), (std::vector<std::string>{"present", "outcome"}));
    EXPECT_EQ(read_agent_work(doc, message_map(doc)), later);
}

TEST(AgentWorkDoc, StepsListedOutOfOrderReportAChangeButWriteNothing) {
    Document doc = chat_doc();
    const AgentWork shuffled = work({State::Taken{}}, 1, std::nullopt, {step("b", 2), step("a", 1)});
    ASSERT_TRUE(apply(doc, shuffled));
    // Stored entries read back sorted by sequence, so this list never matches what is read: every
    // apply reports a change, yet nothing is written.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(heads_moved(doc, [&] { EXPECT_TRUE(apply(doc, shuffled)); }));
    }
    EXPECT_EQ(read_agent_work(doc, message_map(doc))->trace, (std::vector<AgentStep>{step("a", 1), step("b", 2)}));
}

TEST(AgentWorkDoc, AStepKeepsItsFirstSequenceResourceAndLabel) {
    Document doc = chat_doc();
    ASSERT_TRUE(apply(doc, work({State::Taken{}}, 1, std::nullopt, {step("s1", 1, "old")})));
    doc.commit();
    // Sequence, resource and label are fixed by the first write; later values are ignored, only
    // "present" is rewritten, and each call reports a change because the given step still differs
    // from the stored one.
    AgentStep changed = step("s1", 7, "new");
    changed.resource = "chat.people";
    const AgentWork relabelled = work({State::Taken{}}, 1, std::nullopt, {changed});
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(apply(doc, relabelled));
        EXPECT_EQ(keys_written_last(doc, trace_entry(doc, "s1")), (std::vector<std::string>{"present"}));
    }
    EXPECT_EQ(read_agent_work(doc, message_map(doc))->trace, (std::vector<AgentStep>{step("s1", 1, "old")}));
}

TEST(AgentWorkDoc, OmittedStepsStayAndSpecialIdsAreNotKept) {
    Document doc = chat_doc();
    ASSERT_TRUE(apply(doc, work({State::Taken{}}, 1, std::nullopt, {step("s1", 1), step("s2", 2)})));
    const AgentWork later = work({State::Done{"d"}}, 2, std::nullopt,
                                 {step("s2", 2, "l", {Outcome::NoChange{}}), step("", 3), step("12345678", 4)});
    EXPECT_TRUE(apply(doc, later));
    EXPECT_FALSE(get_bool(doc, trace_entry(doc, "12345678"), "present"));
    // Keys come back in sorted order.
    EXPECT_EQ(doc.keys(*get_map(doc, work_map(doc), "trace")), (std::vector<std::string>{"12345678", "s1", "s2"}));
    EXPECT_EQ(read_agent_work(doc, message_map(doc))->trace,
              (std::vector<AgentStep>{step("s1", 1), step("s2", 2, "l", {Outcome::NoChange{}})}));
}

TEST(AgentWorkDoc, SequencesOf2To63AndAboveReadAsZero) {
    Document doc = chat_doc();
    // 2^63 does not fit int64: it is stored negative and read back as 0.
    ASSERT_TRUE(apply(doc, work({State::Taken{}}, 1, std::nullopt, {step("s1", std::uint64_t{1} << 63)})));
    EXPECT_LT(get_i64(doc, trace_entry(doc, "s1"), "sequence"), 0);
    EXPECT_EQ(read_agent_work(doc, message_map(doc))->trace[0].sequence, 0u);
}

TEST(AgentWorkDoc, SayFillsOnlyAnEmptyText) {
    const AgentWork w = work({State::Taken{}}, 1);
    Document doc = chat_doc();
    // The say fills "m_empty"'s empty text; on "m_text" it leaves "hello", and only the work
    // record is written.
    EXPECT_TRUE(apply(doc, w, "on it"));
    EXPECT_EQ(get_text(doc, message_map(doc), "text"), "on it");
    EXPECT_TRUE(apply(doc, w, "on it", "m_text"));
    EXPECT_EQ(get_text(doc, message_map(doc, "m_text"), "text"), "hello");

    // An unchanged record with a say for an empty text still changes the message.
    Document again = chat_doc();
    ASSERT_TRUE(apply(again, w));
    // An empty say has nothing to fill, so the unchanged record reports no change; a non-empty say
    // still fills the empty text.
    EXPECT_FALSE(apply(again, w, ""));
    EXPECT_TRUE(apply(again, w, "done"));
    EXPECT_EQ(get_text(again, message_map(again), "text"), "done");

    // "text" that is not a text object is left alone.
    Document plain = chat_doc();
    // With "text" an empty plain string, the say never writes into it, so the second apply reports
    // no change.
    put(plain, message_map(plain), "text", std::string(""));
    EXPECT_TRUE(apply(plain, w, "hi"));
    EXPECT_FALSE(heads_moved(plain, [&] { EXPECT_FALSE(apply(plain, w, "hi")); }));
    EXPECT_EQ(get_str(plain, message_map(plain), "text"), "");
}

TEST(AgentWorkDoc, MissingMessageChangesNothing) {
    Document doc = chat_doc();
    EXPECT_FALSE(heads_moved(doc, [&] {
        // An unknown message or channel gives false rather than an error and writes nothing.
        auto changed = set_agent_work(doc, "c_1", "m_gone", work({State::Taken{}}, 1), "hi");
        ASSERT_TRUE(changed);
        EXPECT_FALSE(*changed);
        changed = set_agent_work(doc, "c_9", "m_empty", work({State::Taken{}}, 1), "hi");
        ASSERT_TRUE(changed);
        EXPECT_FALSE(*changed);
    }));
}

TEST(AgentWorkDoc, FailedCreationStops) {
    Document doc = chat_doc();
    // With the counters used up, creating the "work" map fails and the error carries the
    // ensure_map label.
    use_up_op_counters(doc);
    auto changed = set_agent_work(doc, "c_1", "m_empty", work({State::Taken{}}, 1), std::nullopt);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().label, "put map");
}

// ---- older layouts ----

using Fill = std::function<void(Document&, const ObjId& work)>;

// Stores a C string as a plain string value.
void str(Document& d, const ObjId& m, const char* k, const char* v) { put(d, m, k, std::string(v)); }

// A "work" map filled by `fill`, read back.
std::optional<AgentWork> read_filled(const Fill& fill) {
    // The "work" map is built by hand, bypassing the writer, so older layouts can be read.
    Document doc = chat_doc();
    const ObjId w = put_object(doc, message_map(doc), "work", ObjType::Map);
    fill(doc, w);
    return read_agent_work(doc, message_map(doc));
}

Fill older_state(const char* kind, std::int64_t since) {
    return [=](Document& d, const ObjId& w) {
        // Each kind reads only its own fields from the state map: waiting takes "app", done takes
        // "did", doing takes "did" and "about".
        const ObjId s = put_object(d, w, "state", ObjType::Map);
        str(d, s, "kind", kind);
        str(d, s, "app", "mail");
        str(d, s, "did", "sent");
        str(d, s, "about", "chat.people");
        put(d, s, "since", std::int64_t{99});  // not this one
        put(d, w, "since", since);
    };
}

// Runs `a` then `b` on the same map, so a case can combine layouts.
Fill then(Fill a, Fill b) {
    return [=](Document& d, const ObjId& w) {
        a(d, w);
        b(d, w);
    };
}

TEST(AgentWorkDoc, OlderStateAndTransition) {
    struct Case {
        const char* name;
        Fill fill;
        std::optional<AgentWork> want;
    };
    const Fill transition = [](Document& d, const ObjId& w) {
        // Keys out of order still parse, and this transition wins over any state map.
        str(d, w, "transition", R"({"since":4,"state":{"about":"x","state":"doing","did":"y"}})");
    };
    // "Done" is unknown because kind names are case-sensitive, so the whole record reads as
    // nothing. A transition without "since" is rejected and the state map is read instead, with
    // its since of 3. A state map with no "since" anywhere gives since 0; a "since" alone, or
    // "state" as a string, gives no record.
    const Case cases[] = {
        {"transition", transition, work({State::Doing{"y", "x"}}, 4)},
        {"transition wins over a state map", then(older_state("done", 8), transition), work({State::Doing{"y", "x"}}, 4)},
        {"state done", older_state("done", 8), work({State::Done{"sent"}}, 8)},
        {"state waiting", older_state("waiting", 8), work({State::Waiting{"mail"}}, 8)},
        {"state doing", older_state("doing", 8), work({State::Doing{"sent", "chat.people"}}, 8)},
        {"state taken", older_state("taken", 8), work({State::Taken{}}, 8)},
        {"state refused", older_state("refused", 8), work({State::Refused{}}, 8)},
        {"unknown kind", older_state("Done", 8), std::nullopt},
        {"broken transition falls back",
         then([](Document& d, const ObjId& w) { str(d, w, "transition", R"({"state":{"state":"taken"}})"); },
              older_state("taken", 3)),
         work({State::Taken{}}, 3)},
        {"state without since",
         [](Document& d, const ObjId& w) { str(d, put_object(d, w, "state", ObjType::Map), "kind", "taken"); },
         work({State::Taken{}}, 0)},
        {"neither", [](Document& d, const ObjId& w) { put(d, w, "since", std::int64_t{1}); }, std::nullopt},
        {"state as a string", [](Document& d, const ObjId& w) { str(d, w, "state", "taken"); }, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_filled(c.fill), c.want) << c.name;
}

TEST(AgentWorkDoc, OlderAndStoredReasoning) {
    struct Case {
        const char* name;
        Fill fill;
        std::optional<AgentReasoning> want;
    };
    // In the older reasoning map, "present" false drops the reasoning.
    const auto map = [](bool present, const char* route) -> Fill {
        return [=](Document& d, const ObjId& w) {
            const ObjId r = put_object(d, w, "reasoning", ObjType::Map);
            put(d, r, "present", present);
            str(d, r, "route", route);
            str(d, r, "why", "because");
        };
    };
    const auto text = [](const char* json) -> Fill {
        return [=](Document& d, const ObjId& w) { str(d, w, "reasoning", json); };
    };
    // A capitalised or unknown route gives no reasoning, a JSON reasoning without "why" reads
    // "why" as "", and "null" reads as none.
    const Case cases[] = {
        {"map", map(true, "floor"), AgentReasoning{ReasoningRoute::Floor, "because"}},
        {"map not present", map(false, "model"), std::nullopt},
        {"map with a capitalised route", map(true, "Model"), std::nullopt},
        {"text", text(R"({"route":"model"})"), AgentReasoning{ReasoningRoute::Model, ""}},
        {"null", text("null"), std::nullopt},
        {"broken text", text(R"({"route":"sideways"})"), std::nullopt},
        {"missing", [](Document&, const ObjId&) {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A taken state is added so the record itself always reads.
        auto read = read_filled(then(older_state("taken", 1), c.fill));
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->reasoning, c.want) << c.name;
    }
}

TEST(AgentWorkDoc, OlderAndStoredSteps) {
    auto read = read_filled(then(older_state("taken", 1), [](Document& d, const ObjId& w) {
        const ObjId trace = put_object(d, w, "trace", ObjType::Map);
        const auto entry = [&](const char* key, bool present, std::int64_t sequence, const char* outcome) {
            const ObjId e = put_object(d, trace, key, ObjType::Map);
            put(d, e, "present", present);
            put(d, e, "sequence", sequence);
            str(d, e, "resource", "r");
            str(d, e, "label", key);
            str(d, e, "outcome", outcome);
            str(d, e, "why", "busy");
        };
        // Eight-digit keys are older entries: renamed "legacy_step_" plus the key, with the
        // outcome read as a bare word and its why taken from the entry's own "why".
        entry("00000007", true, 2, "refused");
        entry("00000008", true, 2, "applied");
        entry("0000009", true, 1, "no_change");  // seven digits: an ordinary id
        // A JSON outcome carries its own why, and a negative sequence reads as 0.
        entry("new", true, -4, R"({"outcome":"refused","why":"json"})");
        // An entry not present, one with an unknown outcome, and a value that is not a map are all
        // dropped.
        entry("gone", false, 0, "asked");
        entry("odd", true, 0, "maybe");
        str(d, trace, "flat", "asked");
    }));
    ASSERT_TRUE(read);
    // Read back ordered by sequence, with the two tied at 2 in id order.
    const std::vector<AgentStep> want{
        {"new", 0, "r", "new", {Outcome::Refused{"json"}}},
        {"0000009", 1, "r", "0000009", {Outcome::NoChange{}}},
        {"legacy_step_00000007", 2, "r", "00000007", {Outcome::Refused{"busy"}}},
        {"legacy_step_00000008", 2, "r", "00000008", {Outcome::Applied{}}},
    };
    EXPECT_EQ(read->trace, want);
}

TEST(AgentWorkDoc, WholeRecordAsOneText) {
    struct Case {
        const char* name;
        std::optional<automerge_doc::Scalar> stored;
        std::optional<AgentWork> want;
    };
    // In the one-string layout a step without "id" gets "", one without "sequence" gets 0, and a
    // done state without "did" breaks the whole record.
    const Case cases[] = {
        {"text",
         std::string(R"({"state":{"state":"done","did":"x"},"since":3,"trace":[{"resource":"r","label":"b",)"
                     R"("outcome":{"outcome":"asked"},"sequence":2},{"id":"a","resource":"r","label":"a",)"
                     R"("outcome":{"outcome":"applied"}}]})"),
         // Kept in the order given.
         work({State::Done{"x"}}, 3, std::nullopt,
              {{"", 2, "r", "b", {Outcome::Asked{}}}, {"a", 0, "r", "a", {Outcome::Applied{}}}})},
        {"broken text", std::string(R"({"state":{"state":"done"},"since":3})"), std::nullopt},
        {"empty text", std::string(), std::nullopt},
        {"number", std::int64_t{4}, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Document doc = chat_doc();
        if (c.stored) put(doc, message_map(doc), "work", *c.stored);
        EXPECT_EQ(read_agent_work(doc, message_map(doc)), c.want) << c.name;
    }
}

TEST(AgentWorkDoc, FirstWriteMovesAnOlderRecordToTheMap) {
    Document doc = chat_doc();
    // An older record stored as one JSON string; the write replaces it with a map.
    put(doc, message_map(doc), "work", std::string(R"({"state":{"state":"taken"},"since":1})"));
    const AgentWork w = work({State::Taken{}}, 1, std::nullopt, {step("s1", 1)});
    EXPECT_TRUE(apply(doc, w));
    ASSERT_TRUE(get_map(doc, message_map(doc), "work"));
    EXPECT_EQ(read_agent_work(doc, message_map(doc)), w);

    // Older eight-digit entries are retired: only steps delivered again are read.
    Document older = chat_doc();
    const ObjId map = put_object(older, message_map(older), "work", ObjType::Map);
    older_state("taken", 1)(older, map);
    const ObjId entry = put_object(older, put_object(older, map, "trace", ObjType::Map), "00000001", ObjType::Map);
    put(older, entry, "present", true);
    str(older, entry, "outcome", "asked");
    // Before any write, the eight-digit entry reads as a step.
    ASSERT_EQ(read_agent_work(older, message_map(older))->trace.size(), 1u);
    EXPECT_TRUE(apply(older, w));
    // The write marks it not present, so only the steps delivered again are read.
    EXPECT_FALSE(get_bool(older, entry, "present"));
    EXPECT_EQ(read_agent_work(older, message_map(older)), w);
}

}  // namespace
}  // namespace chat
