/*
 * Tests ActionError's display and debug texts and the behaviour of ActionRegistry: registering a
 * kind again, matching kinds exactly, and turning decoder failures, null actions and empty
 * decoders into errors. The decoders build PutAction objects from the test helper, using the
 * payload bytes as the key.
 */
#include "welm_actions/action.h"

#include <gtest/gtest.h>

#include <memory>

#include "welm_actions/registry.h"
#include "welm_actions/tests/test_action.h"

namespace welm_actions {
namespace {

using testing::bytes_of;
using testing::PutAction;

TEST(ActionError, DisplayAndDebugTexts) {
    struct Case {
        ActionError error;
        const char* display;
        const char* debug;
    };
    // Each case pairs one error with the human text and the debug text it must produce. The last
    // case checks that quotes, newlines and backslashes are escaped only in the debug text.
    const Case cases[] = {
        {ActionError::automerge(automerge_doc::Error{"unknown object"}),
         "document error: unknown object", R"(Automerge("unknown object"))"},
        {ActionError::unknown_type("chat.nope"), "unknown action type `chat.nope`",
         R"(UnknownType("chat.nope"))"},
        {ActionError::decode("chat.action", "expected value at line 1 column 1"),
         "could not decode action of type `chat.action`: expected value at line 1 column 1",
         R"(Decode { type_id: "chat.action", source: "expected value at line 1 column 1" })"},
        {ActionError::encode("key must be a string"),
         "could not encode action: key must be a string", R"(Encode("key must be a string"))"},
        {ActionError::refused("action needs a network transport"),
         "action refused: action needs a network transport",
         R"(Refused("action needs a network transport"))"},
        // Debug texts escape what would break their own quoting.
        {ActionError::decode("a\"b", "line\nnext\\"),
         "could not decode action of type `a\"b`: line\nnext\\",
         R"(Decode { type_id: "a\"b", source: "line\nnext\\" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// A decoder that owns a token, so a test can see when the registry releases it.
Decoder decoder_answering(std::string value, const std::shared_ptr<int>& token) {
    // The lambda holds its own copy of the shared_ptr, so the token lives exactly as long as the
    // decoder does. The cast to void marks token as used.
    return [value = std::move(value),
            token](std::span<const std::uint8_t> payload) -> Result<std::unique_ptr<TypedAction>> {
        (void)token;
        return std::make_unique<PutAction>(std::string(payload.begin(), payload.end()), value);
    };
}

TEST(ActionRegistry, RegisteringAKindAgainReplacesAndReleasesTheOlderDecoder) {
    ActionRegistry registry;
    auto first_token = std::make_shared<int>(1);
    std::weak_ptr<int> first_alive = first_token;
    registry.insert("chat.action", decoder_answering("first", first_token));
    // Once the test's reference is dropped, only the registered decoder keeps the int alive, so
    // its expiry shows that the decoder was released.
    first_token.reset();
    ASSERT_FALSE(first_alive.expired());

    registry.insert("chat.action", decoder_answering("second", std::make_shared<int>(2)));
    // The token expires as soon as insert replaces the entry, and size stays 1, so no second entry
    // was added.
    EXPECT_TRUE(first_alive.expired());
    EXPECT_EQ(registry.size(), 1u);

    auto decoded = registry.decode("chat.action", bytes_of("k"));
    ASSERT_TRUE(decoded);
    // A reference dynamic_cast throws if the action is not a PutAction, which would fail the test.
    const auto& put = dynamic_cast<const PutAction&>(**decoded);
    EXPECT_EQ(put.key(), "k");
    EXPECT_EQ(put.value(), "second");
}

TEST(ActionRegistry, KindsAreMatchedExactly) {
    ActionRegistry registry;
    registry.insert("chat.action", decoder_answering("v", nullptr));
    // Another name, a different capital letter, a trailing blank and the empty string each miss,
    // because std::map compares the strings exactly.
    for (const char* kind : {"chat.operation", "Chat.action", "chat.action ", ""}) {
        auto decoded = registry.decode(kind, bytes_of("{}"));
        ASSERT_FALSE(decoded) << kind;
        EXPECT_EQ(decoded.error(), ActionError::unknown_type(kind));
        EXPECT_EQ(registry.find(kind), nullptr);
    }
    EXPECT_TRUE(registry.contains("chat.action"));
}

TEST(ActionRegistry, DecoderErrorsAndEmptyAnswersComeBackAsErrors) {
    ActionRegistry registry;
    registry.insert(
        "chat.failing", [](std::span<const std::uint8_t>) -> Result<std::unique_ptr<TypedAction>> {
            return welm::unexpected(ActionError::decode("chat.failing", "expected value"));
        });
    registry.insert("chat.empty",
                    [](std::span<const std::uint8_t>) -> Result<std::unique_ptr<TypedAction>> {
                        return std::unique_ptr<TypedAction>();
                    });
    // find returns non-null for this kind, so contains is true, yet decode still reports it as an
    // unknown type.
    registry.insert("chat.unset", Decoder{});

    auto failing = registry.decode("chat.failing", bytes_of("not json"));
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), ActionError::decode("chat.failing", "expected value"));

    auto empty = registry.decode("chat.empty", bytes_of("{}"));
    ASSERT_FALSE(empty);
    // Only the case and the type id are checked, not the wording of the error.
    EXPECT_EQ(empty.error().which, ActionError::Case::Decode);
    EXPECT_EQ(empty.error().type_id, "chat.empty");

    auto unset = registry.decode("chat.unset", bytes_of("{}"));
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), ActionError::unknown_type("chat.unset"));
}

}  // namespace
}  // namespace welm_actions
