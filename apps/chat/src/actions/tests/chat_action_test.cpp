// ChatAction: the 22 kinds in their positions, their JSON text in both directions, the reading
// rules with their exact error texts, and the debug text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "actions/chat_action.h"

namespace chat {
namespace {

// Collapses a read result into one string so each refusal case compares as plain text: "accepted"
// when the reader succeeded, otherwise the error's text. A wrongly accepted input then fails as a
// readable mismatch, and the test does not stop.
std::string error_of(const std::string& input) {
    auto r = read_chat_action_json(input);
    return r ? std::string("accepted") : r.error().text();
}

// One text per kind, in table order, as the writer produces it.
const std::vector<std::string>& canonical_texts() {
    // The function-local static builds the table once, on the first call, and every later call
    // returns the same vector by reference. Entry i must be kind i, because the round-trip test
    // compares kind_index with the position. The texts cover edge values: a negative ts, an
    // escaped quote and newline, an empty category, the largest signed 64-bit count, and a ticket
    // that holds escaped JSON with a control character.
    static const std::vector<std::string> texts{
        R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":-5,"text":"hi \"you\"\n","parent":"p",)"
        R"("attachment":{"Image":{"name":"n","blob":"b","w":1,"h":2}},"mentions":[{"user":"u","start":0,"len":1,"is_agent":true}],)"
        R"("reference":{"kind":"k","id":"i","label":"l","span":{"start":0,"end":2,"unit":"Chars"}}}})",
        R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":1}})",
        R"({"DeleteMessage":{"channel":"c","id":"m"}})",
        R"({"AddReaction":{"channel":"c","msg":"m","emoji":"👍","user":"u"}})",
        R"({"RemoveReaction":{"channel":"c","msg":"m","emoji":"👍","user":"u"}})",
        R"({"PinMessage":{"channel":"c","msg":"m","pinned":false}})",
        R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Voice"}})",
        R"({"CreateCategory":{"workspace":"w","id":"cat","name":"n"}})",
        R"({"RenameCategory":{"id":"cat","name":"n"}})",
        R"({"DeleteCategory":{"id":"cat"}})",
        R"({"SetCategoryCollapsed":{"id":"cat","collapsed":true}})",
        R"({"ReorderChannel":{"id":"c_general","up":true}})",
        R"({"RenameChannel":{"id":"c","name":"n"}})",
        R"({"DeleteChannel":{"id":"c"}})",
        R"({"ArchiveChannel":{"id":"c","archived":false}})",
        R"({"MarkRead":{"channel":"c","user":"u","count":9223372036854775807}})",
        R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"done","did":"x"},"since":1,)"
        R"("reasoning":{"route":"model","why":""},"trace":[{"id":"s","sequence":1,"resource":"r","label":"l","outcome":{"outcome":"asked"}}]},"say":"ok"}})",
        R"({"JoinCall":{"channel":"c","user":"u"}})",
        R"({"LeaveCall":{"channel":"c","user":"u"}})",
        R"({"SetCallState":{"channel":"c","user":"u","talking":true,"muted":false,"deafened":false,"audio_only":true}})",
        R"({"SetScreenShare":{"channel":"c","user":"u","sharing":true}})",
        R"({"SetCallTicket":{"channel":"c","user":"u","ticket":"{\"a\":\"\u0001\"}"}})",
    };
    return texts;
}

TEST(ChatActionJson, EveryKindReadsAndWritesBackTheSameText) {
    // Guards the loop below: if the table and the kind count drift apart, the test stops here. It
    // does not index past the table or leave kinds untested.
    ASSERT_EQ(canonical_texts().size(), kChatActionKinds);
    for (std::size_t i = 0; i < kChatActionKinds; ++i) {
        const auto& text = canonical_texts()[i];
        auto action = read_chat_action_json(text);
        // ASSERT ends the test at the first unreadable text, since dereferencing action below
        // would then be invalid. The streamed text names the entry and the reader's reason.
        ASSERT_TRUE(action) << text << ": " << action.error().text();
        EXPECT_EQ(action->kind_index(), i);
        // Writing must give back the input byte for byte. Field order, escapes and number forms in
        // the table are therefore exactly what the writer emits.
        EXPECT_EQ(write_chat_action_json(*action), text);
        // Reading the written text again must give a value equal to the first one, so equality is
        // checked as well as the text.
        auto again = read_chat_action_json(write_chat_action_json(*action));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *action);
        // Every text starts with the two characters {", so the kind name begins at offset 2. For
        // JoinCall, substr(2, 8) yields JoinCall.
        EXPECT_EQ(text.substr(2, chat_action_kind_name(i).size()), chat_action_kind_name(i));
    }
    EXPECT_EQ(chat_action_kind_name(0), "SendMessage");
    EXPECT_EQ(chat_action_kind_name(21), "SetCallTicket");
    // Index 22 is one past the last kind; it yields an empty name and does not fail.
    EXPECT_EQ(chat_action_kind_name(22), "");
}

TEST(ChatActionJson, WritingLeavesNothingOut) {
    // Fields go in declaration order: channel, id, author, ts, text, parent, attachment, mentions,
    // reference. The empty optionals and the empty mention list are what the writer must still
    // spell out.
    ChatAction send{ChatAction::SendMessage{"c", "m_1", "u_1", -1782477600, "hi", std::nullopt, std::nullopt, {}, std::nullopt}};
    // Absent optionals are written as null and an empty list as [], with none of the keys dropped.
    // Every written SendMessage therefore carries all nine fields.
    EXPECT_EQ(write_chat_action_json(send),
              R"({"SendMessage":{"channel":"c","id":"m_1","author":"u_1","ts":-1782477600,"text":"hi",)"
              R"("parent":null,"attachment":null,"mentions":[],"reference":null}})");
    // The fully spelled-out text must read back to the same value, including the null fields.
    EXPECT_EQ(*read_chat_action_json(write_chat_action_json(send)), send);
    EXPECT_EQ(write_chat_action_json(ChatAction{ChatAction::ReorderChannel{"c_general", true}}),
              R"({"ReorderChannel":{"id":"c_general","up":true}})");
    // A default AgentWork writes state taken and since 0 and leaves out reasoning and trace. The
    // absent say, by contrast, still appears as null.
    EXPECT_EQ(write_chat_action_json(ChatAction{ChatAction::SetAgentWork{"c", "m", AgentWork{}, std::nullopt}}),
              R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":0},"say":null}})");
}

TEST(ChatActionJson, OptionalFieldsAndTheArrayForm) {
    // Only the five required fields are given; the four optional ones are left out.
    auto short_send = read_chat_action_json(R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":5,"text":"hi"}})");
    ASSERT_TRUE(short_send);
    const auto& s = std::get<ChatAction::SendMessage>(short_send->value);
    EXPECT_EQ(s.parent, std::nullopt);
    EXPECT_EQ(s.attachment, std::nullopt);
    EXPECT_TRUE(s.mentions.empty());
    EXPECT_EQ(s.reference, std::nullopt);
    // The array may stop before mentions, before reference and before say.
    for (const char* text : {R"({"SendMessage":["c","m","u",5,"hi",null,null]})",
                             R"({"SendMessage":["c","m","u",5,"hi",null,null,[]]})",
                             R"({"SendMessage":["c","m","u",5,"hi",null,null,[],null]})"})
        EXPECT_EQ(*read_chat_action_json(text), *short_send) << text;
    // The array form is positional: ["c","u"] maps to channel, then user.
    EXPECT_EQ(*read_chat_action_json(R"({"JoinCall":["c","u"]})"), (ChatAction{ChatAction::JoinCall{"c", "u"}}));
    // Three elements give channel, msg and work, so say is missing and reads as nullopt. The state
    // here is also given in array form, ["taken"].
    EXPECT_EQ(std::get<ChatAction::SetAgentWork>(read_chat_action_json(R"({"SetAgentWork":["c","m",{"state":["taken"],"since":1}]})")->value).say,
              std::nullopt);
    // Unknown keys are skipped at any depth of nesting, so extra leaves the result unchanged.
    EXPECT_EQ(*read_chat_action_json(R"({"LeaveCall":{"channel":"c","user":"u","extra":{"deep":[1,2,{"x":null}]}}})"),
              (ChatAction{ChatAction::LeaveCall{"c", "u"}}));
    // An enum may also be a one-key object with a null body instead of a plain string; both forms
    // read as ChannelKind::Voice.
    EXPECT_EQ(std::get<ChatAction::CreateChannel>(
                  read_chat_action_json(R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":{"Voice":null}}})")
                      ->value)
                  .kind,
              ChannelKind::Voice);
}

TEST(ChatActionJson, RefusedWithTheReadersText) {
    // This is the exact list the reader prints for an unknown kind, in table order with backticks
    // and commas. Adding or reordering a kind means editing this text too.
    const std::string all_kinds =
        "one of `SendMessage`, `EditMessage`, `DeleteMessage`, `AddReaction`, `RemoveReaction`, `PinMessage`, "
        "`CreateChannel`, `CreateCategory`, `RenameCategory`, `DeleteCategory`, `SetCategoryCollapsed`, "
        "`ReorderChannel`, `RenameChannel`, `DeleteChannel`, `ArchiveChannel`, `MarkRead`, `SetAgentWork`, "
        "`JoinCall`, `LeaveCall`, `SetCallState`, `SetScreenShare`, `SetCallTicket`";
    // Each pair is an input and its full refusal text, with the position included. For the missing
    // ts case, column 64 is the closing brace of the inner object: the inner fields end at column
    // 63. For the duplicate id case, column 31 is the end of the second "id" key.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","text":"hi"}})", "missing field `ts` at line 1 column 64"},
        {R"({"SendMessage":{"id":"m","author":"u","text":"hi"}})", "missing field `channel` at line 1 column 50"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":5,"text":"hi","mentions":null}})",
         "invalid type: null, expected a sequence at line 1 column 86"},
        {R"({"SendMessage":["c","m","u",5,"hi",null]})",
         "invalid length 6, expected struct variant ChatAction::SendMessage with 9 elements at line 1 column 40"},
        {R"({"SendMessage":["c","m","u",5,"hi",null,null,[],null,1]})",
         "invalid length 10, expected struct variant ChatAction::SendMessage with 9 elements at line 1 column 55"},
        {R"({"JoinCall":["c","u","x"]})",
         "invalid length 3, expected struct variant ChatAction::JoinCall with 2 elements at line 1 column 25"},
        {R"({"DeleteChannel":{"id":"a","id":"b"}})", "duplicate field `id` at line 1 column 31"},
        {R"({"sendMessage":{}})", "unknown variant `sendMessage`, expected " + all_kinds + " at line 1 column 14"},
        {R"({"Bogus":{}})", "unknown variant `Bogus`, expected " + all_kinds + " at line 1 column 8"},
        {R"("JoinCall")", "invalid type: unit variant, expected struct variant at line 1 column 10"},
        {R"({"JoinCall":["c"]})", "invalid length 1, expected struct variant ChatAction::JoinCall with 2 elements at line 1 column 17"},
        {R"({"DeleteChannel":[]})", "invalid length 0, expected struct variant ChatAction::DeleteChannel with 1 element at line 1 column 19"},
        {R"({"JoinCall":5})", "invalid type: integer `5`, expected struct variant ChatAction::JoinCall at line 1 column 13"},
        {R"({"JoinCall":null})", "invalid type: null, expected struct variant ChatAction::JoinCall at line 1 column 16"},
        {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"voice"}})",
         "unknown variant `voice`, expected `Text` or `Voice` at line 1 column 82"},
        {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":5}})",
         "invalid type: integer `5`, expected enum ChannelKind at line 1 column 76"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":5,"text":"hi","attachment":"File"}})",
         "invalid type: unit variant, expected struct variant at line 1 column 90"},
        {R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":5,"text":"hi","attachment":[]}})",
         "invalid type: sequence, expected enum Attachment at line 1 column 84"},
        {R"({"ReorderChannel":{"id":"c_general","up":true},"x":1})", "expected value at line 1 column 46"},
        {R"({"ReorderChannel":{"id":"c_general","up":true})", "EOF while parsing an object at line 1 column 46"},
        {R"({"MarkRead":{"channel":"c","user":"u","count":1.0}})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 49"},
        {R"({"MarkRead":{"channel":"c","user":"u"}})", "missing field `count` at line 1 column 38"},
        {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"waiting"},"since":1},"say":"x"}})",
         "missing field `app` at line 1 column 76"},
        {R"({"SetScreenShare":{"channel":"c","user":"u","sharing":"yes"}})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 59"},
        {R"({})", "expected value at line 1 column 2"},
        {R"([])", "invalid type: sequence, expected enum ChatAction at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"not json", "expected ident at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
    };
    // Each case uses EXPECT, not ASSERT, so one run reports every mismatch, with the input
    // streamed to identify it.
    for (const auto& [input, expected] : cases) EXPECT_EQ(error_of(input), expected) << input;
}

TEST(ChatActionDebug, KindNameThenFieldsInOrder) {
    // Reuses the first table entry, whose optionals are all filled, so every SendMessage field
    // shows in the debug text.
    auto send = read_chat_action_json(canonical_texts()[0]);
    ASSERT_TRUE(send);
    // Optionals print as Some(...) or None, strings keep their escapes, and enum values print
    // bare, as Chars does.
    EXPECT_EQ(chat_action_debug_text(*send),
              R"(SendMessage { channel: "c", id: "m", author: "u", ts: -5, text: "hi \"you\"\n", parent: Some("p"), )"
              R"(attachment: Some(Image { name: "n", blob: "b", w: 1, h: 2 }), mentions: [Mention { user: "u", start: 0, len: 1, is_agent: true }], )"
              R"(reference: Some(ResourceRef { kind: "k", id: "i", label: "l", span: Some(Span { start: 0, end: 2, unit: Chars }) }) })");
    EXPECT_EQ(chat_action_debug_text(ChatAction{ChatAction::ReorderChannel{"c_general", true}}),
              R"(ReorderChannel { id: "c_general", up: true })");
    // Unlike the JSON writer, the debug text shows the default AgentWork's reasoning as None and
    // its trace as an empty list.
    EXPECT_EQ(chat_action_debug_text(ChatAction{ChatAction::SetAgentWork{"c", "m", AgentWork{}, std::nullopt}}),
              R"(SetAgentWork { channel: "c", msg: "m", work: AgentWork { state: Taken, since: 0, reasoning: None, trace: [] }, say: None })");
    EXPECT_EQ(chat_action_debug_text(*read_chat_action_json(canonical_texts()[21])),
              R"(SetCallTicket { channel: "c", user: "u", ticket: "{\"a\":\"\u{1}\"}" })");
}

}  // namespace
}  // namespace chat
