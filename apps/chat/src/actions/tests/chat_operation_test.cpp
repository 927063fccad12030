// ChatOperation: the six kinds, their JSON text in both directions with the reader's exact
// errors, the three answers of the decoder, and the View action with its fixed payload.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actions/chat_operation.h"
#include "welm_actions/resource.h"

namespace chat {
namespace {

// Copies the text into the byte vector that decode_chat_operation takes.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Turns an encoded payload back into a string, so comparisons and failure output read as text.
std::string text_of(const welm_actions::EncodedAction& encoded) {
    return {encoded.payload.begin(), encoded.payload.end()};
}

TEST(ChatOperationJson, EveryKindReadsAndWritesBackTheSameText) {
    // One text per kind, in kind order. The escaped user and the non-ASCII path with a space check
    // that escapes and UTF-8 pass through the writer unchanged.
    const std::vector<std::string> texts{
        R"({"OpenWorkspace":{"workspace":"ws_home"}})",
        R"({"OpenChannel":{"workspace":"ws_home","channel":"c_general"}})",
        R"({"OpenCategory":{"workspace":"ws_home","category":"cat_1"}})",
        R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m_2","parent":"m_1"}})",
        R"({"OpenPerson":{"user":"u_\"x\"\n"}})",
        R"({"ImportAttachment":{"channel":"c","path":"/var/workspace/é report.pdf"}})",
        R"({"ShareScreen":{"channel":"c_v","share":true}})",
    };
    // The loop below relies on texts[i] being kind i, so the list and the kind count must agree.
    ASSERT_EQ(texts.size(), kChatOperationKinds);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto operation = read_chat_operation_json(texts[i]);
        ASSERT_TRUE(operation) << texts[i] << ": " << operation.error().text();
        EXPECT_EQ(operation->kind_index(), i);
        // The writer must reproduce each input exactly.
        EXPECT_EQ(write_chat_operation_json(*operation), texts[i]);
        // The kind name starts after the two leading characters {".
        EXPECT_EQ(texts[i].substr(2, chat_operation_kind_name(i).size()),
                  chat_operation_kind_name(i));
    }
    // Index 7 is one past the last kind and gives an empty name.
    EXPECT_EQ(chat_operation_kind_name(7), "");

    // Built with parent left empty, to check how the optional is written, printed and read.
    const ChatOperation root = ChatOperation::RevealMessage{"w", "c", "m", std::nullopt};
    // The writer keeps the key and writes parent as null.
    EXPECT_EQ(write_chat_operation_json(root),
              R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":null}})");
    EXPECT_EQ(chat_operation_debug_text(root),
              R"(RevealMessage { workspace: "w", channel: "c", message: "m", parent: None })");
    // All three inputs must read equal to root: the parent key missing, an unknown extra key, and
    // the four-element array with a null.
    for (
        const char* text :
        {R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m"}})",
         R"({"RevealMessage":{"workspace":"w","channel":"c","message":"m","parent":null,"x":[{}]}})",
         R"({"RevealMessage":["w","c","m",null]})"})
        EXPECT_EQ(*read_chat_operation_json(text), root) << text;
}

TEST(ChatOperationJson, RefusedWithTheReadersText) {
    const std::string all_kinds =
        "one of `OpenWorkspace`, `OpenChannel`, `OpenCategory`, `RevealMessage`, `OpenPerson`, "
        "`ImportAttachment`, `ShareScreen`";
    // Columns follow the reader. For the missing path case, column 43 is the inner closing brace,
    // right after "c_general". An action kind such as SendMessage is unknown here, and an object
    // with two kinds is refused at the second entry.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"ImportAttachment":{"channel":"c_general"}})",
         "missing field `path` at line 1 column 43"},
        {R"({"RevealMessage":{"workspace":"w","message":"m"}})",
         "missing field `channel` at line 1 column 48"},
        {R"({"RevealMessage":["w","c","m"]})",
         "invalid length 3, expected struct variant ChatOperation::RevealMessage with 4 elements "
         "at line 1 column 30"},
        {R"({"OpenWorkspace":[]})",
         "invalid length 0, expected struct variant ChatOperation::OpenWorkspace with 1 element at "
         "line 1 column 19"},
        {R"({"OpenPerson":{"user":"a","user":"b"}})", "duplicate field `user` at line 1 column 32"},
        {R"({"OpenPerson":"u"})",
         "invalid type: string \"u\", expected struct variant ChatOperation::OpenPerson at line 1 "
         "column 17"},
        {R"({"openPerson":{"user":"u"}})",
         "unknown variant `openPerson`, expected " + all_kinds + " at line 1 column 13"},
        {R"({"SendMessage":{}})",
         "unknown variant `SendMessage`, expected " + all_kinds + " at line 1 column 14"},
        {R"("OpenPerson")",
         "invalid type: unit variant, expected struct variant at line 1 column 12"},
        {R"({"OpenPerson":{"user":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 23"},
        {R"({"OpenPerson":{"user":"u"},"OpenPerson":{"user":"u"}})",
         "expected value at line 1 column 26"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    // Checked with EXPECT, not ASSERT, so each failing input is reported in the same run.
    for (const auto& [input, expected] : cases) {
        auto r = read_chat_operation_json(input);
        EXPECT_EQ(r ? std::string("accepted") : r.error().text(), expected) << input;
    }
}

TEST(DecodeChatOperation, ThreeDistinctAnswers) {
    const std::string open = R"({"OpenChannel":{"workspace":"ws_home","channel":"c_general"}})";
    // Another kind is not looked at, even when its payload would read as an operation.
    EXPECT_TRUE(std::holds_alternative<NotChatOperation>(
        decode_chat_operation("chat.action", bytes(open))));
    // The kind must match exactly, case included; "chat.Operation" is not the operation kind.
    EXPECT_TRUE(std::holds_alternative<NotChatOperation>(
        decode_chat_operation("chat.Operation", bytes(open))));
    // Under another kind, even a payload that is not JSON gives NotChatOperation and no decode
    // error.
    EXPECT_TRUE(std::holds_alternative<NotChatOperation>(
        decode_chat_operation("chat.action", bytes("not json"))));

    // With the matching kind and a valid payload, decoding gives the operation itself.
    EXPECT_EQ(
        decode_chat_operation("chat.operation", bytes(open)),
        DecodedChatOperation(ChatOperation(ChatOperation::OpenChannel{"ws_home", "c_general"})));
    // Decoding also leaves a missing parent as nullopt.
    EXPECT_EQ(
        decode_chat_operation(
            "chat.operation",
            bytes(
                R"({"RevealMessage":{"workspace":"ws_home","channel":"c_general","message":"m_1"}})")),
        DecodedChatOperation(ChatOperation(
            ChatOperation::RevealMessage{"ws_home", "c_general", "m_1", std::nullopt})));
    // With the matching kind but an unreadable payload, the result is a decode error carrying the
    // reader's exact text, separate from NotChatOperation.
    EXPECT_EQ(
        decode_chat_operation("chat.operation",
                              bytes(R"({"ImportAttachment":{"channel":"c_general"}})")),
        DecodedChatOperation(ChatOperationDecodeError{"missing field `path` at line 1 column 43"}));
    // An empty payload under the matching kind is a decode error, not NotChatOperation.
    EXPECT_EQ(decode_chat_operation("chat.operation", bytes("")),
              DecodedChatOperation(
                  ChatOperationDecodeError{"EOF while parsing a value at line 1 column 0"}));
}

TEST(EncodeChatOperation, KindAndCompactPayload) {
    // Kept in a named string so the test can check afterwards that the caller's value is
    // unchanged.
    std::string kind = "chat.operation";
    auto encoded =
        encode_chat_operation(kind, ChatOperation::ImportAttachment{"c_general", "/tmp/a b"});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->kind, "chat.operation");
    EXPECT_EQ(kind, "chat.operation");  // a copy was passed: the caller's text stays
    EXPECT_EQ(text_of(*encoded),
              R"({"ImportAttachment":{"channel":"c_general","path":"/tmp/a b"}})");
    // The compact text is about 60 bytes, so this checks that the encoder reserves a buffer of at
    // least 128 bytes, beyond the payload's length.
    EXPECT_GE(encoded->payload.capacity(), 128u);
}

TEST(ChatOperationSpec, AViewActionWithItsOperationAsFixedPayload) {
    // The spec wraps one fixed operation; its id and label are passed through as given.
    const welm_actions::ActionSpec spec =
        chat_operation_spec("open", "Open person", ChatOperation::OpenPerson{"u_1"});
    EXPECT_EQ(spec.id, "open");
    EXPECT_EQ(spec.label, "Open person");
    // The operation type is View, with the chat.operation kind, no params and read-only flags,
    // which sets it apart from the Change specs built for chat actions.
    EXPECT_EQ(spec.operation_type, welm_actions::OperationType::View);
    EXPECT_EQ(spec.operation_kind, "chat.operation");
    EXPECT_TRUE(spec.params.empty());
    EXPECT_FALSE(spec.is_destructive);
    EXPECT_FALSE(spec.mutates_document);
    EXPECT_TRUE(spec.read_only);

    // Arguments are ignored; every run hands out the same payload.
    welm_actions::ActionArgs args;
    // Fills in an argument only to show below that run does not look at it.
    args.set_text("value", "ignored");
    const auto first = spec.run({});
    EXPECT_EQ(first.kind, "chat.operation");
    EXPECT_EQ(text_of(first), R"({"OpenPerson":{"user":"u_1"}})");
    // Running with arguments gives the same payload as running with none.
    EXPECT_EQ(spec.run(args), first);
    const welm_actions::ActionSpec copy = spec;
    EXPECT_EQ(copy.handler, spec.handler);  // copies share the handler
}

}  // namespace
}  // namespace chat
