// Parameterised resource actions: how each is declared (parameters, labels, flags), and what each
// handler makes of the text it is run with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actions/fixed_actions.h"
#include "actions/constructors.h"
#include "actions/context.h"
#include "actions/registry.h"
#include "actions/resource_actions.h"

namespace chat {
namespace {

using welm_actions::ActionArgs;
using welm_actions::ActionSpec;
using welm_actions::EncodedAction;
using welm_actions::OperationType;

// Checks the ActionSpecs that build chat actions: each one declares an id, a label, an operation
// type and its parameters, and its handler turns ActionArgs text into an EncodedAction. run feeds
// one optional text value under the spec's first parameter name and calls the spec. action_of
// reads a chat.action payload back into a ChatAction, and kind_of picks one variant out of it,
// failing the test on any other variant. is_fresh_id checks generated ids, which must be the
// prefix followed by exactly 32 lowercase hex characters. kCandidates are the users a post may
// mention.
const std::vector<MentionCandidate> kCandidates = {{"u_ann", "Ann", false},
                                                   {"u_bot", "Scribe", true}};

EncodedAction run(const ActionSpec& spec, std::optional<std::string> value) {
    ActionArgs args;
    // With no value, or a spec with no parameters, the args stay empty, so the handler sees the
    // text as missing.
    if (value && !spec.params.empty()) args.set_text(spec.params.front().name, *value);
    return spec.run(args);
}

// The chat action a "chat.action" payload holds.
ChatAction action_of(const EncodedAction& encoded) {
    EXPECT_EQ(encoded.kind, "chat.action");
    auto read = read_chat_action_json(std::string(encoded.payload.begin(), encoded.payload.end()));
    EXPECT_TRUE(read) << std::string(encoded.payload.begin(), encoded.payload.end());
    // On a read failure a default ChatAction is returned, so the test records the failure and goes
    // on.
    return read ? *read : ChatAction{};
}

template <class K>
K kind_of(const EncodedAction& encoded) {
    ChatAction action = action_of(encoded);
    const K* k = std::get_if<K>(&action.value);
    EXPECT_NE(k, nullptr) << write_chat_action_json(action);
    // A default K is returned when the variant differs, so field checks fail instead of crashing.
    return k ? *k : K{};
}

bool is_fresh_id(const std::string& id, std::string_view prefix) {
    // The length must be exact; with prefix "c_" a fresh id is 34 characters.
    if (!id.starts_with(prefix) || id.size() != prefix.size() + 32) return false;
    for (char c : std::string_view(id).substr(prefix.size())) {
        // Only lowercase hex is accepted; an uppercase digit fails the check.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(ParamActionSpec, OneRequiredTextParameterNotDestructive) {
    struct Row {
        ActionSpec spec;
        const char* id;
        const char* label;
        const char* param;
        const char* param_label;
        const char* placeholder;
        std::uint8_t type;
        std::optional<std::string> operation_kind;
    };
    const std::vector<Row> rows = {
        {post_message_spec("c_1", "u_me", kCandidates), "post", "Post message", "text", "Message",
         "type a message\u2026", OperationType::Change, std::nullopt},
        {import_attachment_spec("c_1"), "attach", "Attach file", "path", "File path",
         "/var/workspace/report.pdf", OperationType::Effect, "chat.operation"},
        {rename_channel_spec("c_1"), "rename", "Rename channel", "name", "Name", "channel name\u2026",
         OperationType::Change, std::nullopt},
        {edit_message_spec("c_1", "m_1"), "edit", "Edit message", "text", "Message", "new text\u2026",
         OperationType::Change, std::nullopt},
        {add_reaction_spec("c_1", "m_1", "u_me"), "react", "Add reaction", "emoji", "Emoji", "\U0001F44D",
         OperationType::Change, std::nullopt},
        {rename_category_spec("cat_1"), "rename", "Rename category", "name", "Name", "category name\u2026",
         OperationType::Change, std::nullopt},
        {new_channel_spec("ws_1"), "new-channel", "New channel", "name", "Name", "channel name\u2026",
         OperationType::Change, std::nullopt},
        {new_category_spec("ws_1"), "new-category", "New category", "name", "Name", "category name\u2026",
         OperationType::Change, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.spec.id, row.id);
        EXPECT_EQ(row.spec.label, row.label);
        EXPECT_EQ(row.spec.operation_type, row.type);
        EXPECT_EQ(row.spec.operation_kind, row.operation_kind);
        // No spec is flagged destructive, document-mutating or read-only.
        EXPECT_FALSE(row.spec.is_destructive);
        EXPECT_FALSE(row.spec.mutates_document);
        EXPECT_FALSE(row.spec.read_only);
        welm_actions::ActionParam param;
        param.name = row.param;
        param.label = row.param_label;
        param.placeholder = row.placeholder;
        param.required = true;
        ASSERT_EQ(row.spec.params.size(), 1u);
        EXPECT_EQ(row.spec.params[0], param);  // no default value: the placeholder is only shown
    }
}

TEST(TextHandlers, NewChannelAndCategoryNames) {
    struct Row {
        std::optional<std::string> value;
        const char* channel;
        const char* category;
    };
    // Absent, empty and whitespace-only names, including U+3000, all fall back to the defaults, so
    // trimming covers Unicode spaces; other names are trimmed at both ends only.
    const std::vector<Row> rows = {
        {std::nullopt, "new-channel", "New Category"},  {"", "new-channel", "New Category"},
        {" \t\n\u3000", "new-channel", "New Category"}, {"  news  ", "news", "news"},
        {"two words", "two words", "two words"},
    };
    const ActionSpec channel_spec = new_channel_spec("ws_1");
    const ActionSpec category_spec = new_category_spec("ws_1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or("(absent)"));
        auto channel = kind_of<ChatAction::CreateChannel>(run(channel_spec, row.value));
        EXPECT_EQ(channel.workspace, "ws_1");
        EXPECT_EQ(channel.category, "");
        EXPECT_EQ(channel.name, row.channel);
        EXPECT_EQ(channel.kind, ChannelKind::Text);
        // A fresh id comes from each run, never from the name.
        EXPECT_TRUE(is_fresh_id(channel.id, "c_")) << channel.id;

        auto category = kind_of<ChatAction::CreateCategory>(run(category_spec, row.value));
        EXPECT_EQ(category.workspace, "ws_1");
        EXPECT_EQ(category.name, row.category);
        EXPECT_TRUE(is_fresh_id(category.id, "cat_")) << category.id;
    }
}

TEST(TextHandlers, PostSendsTheTextAsGivenWithItsMentions) {
    const ActionSpec spec = post_message_spec("c_1", "u_me", kCandidates);
    // before and after bracket both runs, so the stamped time must fall between them.
    const std::int64_t before = unix_now();
    auto first = kind_of<ChatAction::SendMessage>(run(spec, "  hi @ann and @scribe  "));
    auto second = kind_of<ChatAction::SendMessage>(run(spec, "  hi @ann and @scribe  "));
    const std::int64_t after = unix_now();

    EXPECT_EQ(first.channel, "c_1");
    EXPECT_EQ(first.author, "u_me");
    // The post keeps the text untrimmed.
    EXPECT_EQ(first.text, "  hi @ann and @scribe  ");
    EXPECT_GE(first.ts, before);
    EXPECT_LE(first.ts, after);
    EXPECT_EQ(first.parent, std::nullopt);
    EXPECT_EQ(first.attachment, std::nullopt);
    EXPECT_EQ(first.reference, std::nullopt);
    // Offsets are taken on the untrimmed text: "@ann" starts at byte 5 after "  hi ", and
    // "@scribe" at byte 14, 7 bytes long, with its candidate's flag true.
    const std::vector<Mention> mentions{{"u_ann", 5, 4, false}, {"u_bot", 14, 7, true}};
    EXPECT_EQ(first.mentions, mentions);

    EXPECT_TRUE(is_fresh_id(first.id, "m_")) << first.id;
    EXPECT_TRUE(is_fresh_id(second.id, "m_")) << second.id;
    // The same text posted twice still gets two different ids.
    EXPECT_NE(first.id, second.id);

    // A post run without any text still builds a message, with empty text and no mentions.
    auto empty = kind_of<ChatAction::SendMessage>(run(spec, std::nullopt));
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.mentions.empty());
}

TEST(TextHandlers, TrimmedAndUntrimmedTexts) {
    // Names are trimmed; edits below are not.
    auto rename = kind_of<ChatAction::RenameChannel>(run(rename_channel_spec("c_1"), " news\t"));
    EXPECT_EQ(rename, (ChatAction::RenameChannel{"c_1", "news"}));

    auto category =
        kind_of<ChatAction::RenameCategory>(run(rename_category_spec("cat_1"), "\n Talk "));
    EXPECT_EQ(category, (ChatAction::RenameCategory{"cat_1", "Talk"}));

    const std::int64_t before = unix_now();
    auto edit = kind_of<ChatAction::EditMessage>(run(edit_message_spec("c_1", "m_1"), " new "));
    EXPECT_EQ(edit.channel, "c_1");
    EXPECT_EQ(edit.id, "m_1");
    // Edited text keeps its spaces, like a post.
    EXPECT_EQ(edit.text, " new ");
    EXPECT_GE(edit.ts, before);

    const ActionSpec react = add_reaction_spec("c_1", "m_1", "u_me");
    // The emoji is trimmed, like a name.
    EXPECT_EQ(kind_of<ChatAction::AddReaction>(run(react, " \U0001F525 ")),
              (ChatAction::AddReaction{"c_1", "m_1", "\U0001F525", "u_me"}));
    // Nothing checks the text: without a value the emoji is empty.
    EXPECT_EQ(kind_of<ChatAction::AddReaction>(run(react, std::nullopt)),
              (ChatAction::AddReaction{"c_1", "m_1", "", "u_me"}));
}

TEST(TextHandlers, AttachIsAnOperationWithTheTrimmedPath) {
    // The path is trimmed at both ends, but the space inside it is kept.
    const EncodedAction encoded = run(import_attachment_spec("c_1"), "  /tmp/a b.pdf \n");
    // Attachment import is encoded as a chat.operation, not a chat.action.
    EXPECT_EQ(encoded.kind, "chat.operation");
    EXPECT_EQ(decode_chat_operation(encoded.kind, encoded.payload),
              DecodedChatOperation(
                  ChatOperation(ChatOperation::ImportAttachment{"c_1", "/tmp/a b.pdf"})));
}

TEST(TextHandlers, TextThatIsNotUtf8GivesAPayloadThatDoesNotDecode) {
    // A lone 0xE9 byte is not valid UTF-8; the handler still builds a payload, and decoding that
    // payload fails.
    const std::string bad = "caf\xe9";
    auto action = decode_chat_action(run(rename_channel_spec("c_1"), bad).payload);
    ASSERT_FALSE(action);
    EXPECT_EQ(action.error().which, welm_actions::ActionError::Case::Decode);
    EXPECT_EQ(action.error().type_id, "chat.action");

    const EncodedAction op = run(import_attachment_spec("c_1"), bad);
    EXPECT_TRUE(std::holds_alternative<ChatOperationDecodeError>(
        decode_chat_operation(op.kind, op.payload)));
}

TEST(FixedSpecs, RunTwiceGiveTheSamePayloadAndCopiesShareTheHandler) {
    const ActionSpec spec =
        chat_action_spec("pin", "Pin message", new_pin_message("c_1", "m_1", true));
    // A fixed spec ignores its args, so any input gives the same bytes.
    EXPECT_EQ(run(spec, "ignored"), run(spec, std::nullopt));
    EXPECT_EQ(kind_of<ChatAction::PinMessage>(run(spec, std::nullopt)),
              (ChatAction::PinMessage{"c_1", "m_1", true}));

    const ActionSpec param = new_channel_spec("ws_1");
    // The handler is held by shared_ptr, so a copy of the spec shares it and adds one to its use
    // count.
    const long before = param.handler.use_count();
    const ActionSpec copy = param;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.handler, param.handler);
    EXPECT_EQ(param.handler.use_count(), before + 1);
    EXPECT_EQ(copy.params, param.params);
}

// The work record's state is a choice of the record's own tags; each state keeps the texts it
// carries and leaves the others.
TEST(AgentWorkSpec, StateTagsAreListedAndEachBuildsItsState) {
    const ActionSpec spec = agent_work_spec("c_1", "m_1");
    ASSERT_FALSE(spec.params.empty());
    EXPECT_EQ(spec.params[0].name, "state");
    EXPECT_EQ(spec.params[0].type, welm_actions::ParamType::Choice);
    EXPECT_EQ(spec.params[0].choices,
              (std::vector<std::string>{"taken", "waiting", "doing", "done", "refused"}));
    EXPECT_TRUE(spec.params[0].required);
    ActionArgs args;
    // Every text any state could use is set once; each state takes only the texts it carries.
    args.set_text("did", "ran the build").set_text("about", "main").set_text("app", "ci").set_text("say", "ok");
    const std::vector<std::pair<std::string, AgentWorkState>> cases = {
        {"taken", {AgentWorkState::Taken{}}},
        {"waiting", {AgentWorkState::Waiting{"ci"}}},
        {"doing", {AgentWorkState::Doing{"ran the build", "main"}}},
        {"done", {AgentWorkState::Done{"ran the build"}}},
        {"refused", {AgentWorkState::Refused{}}},
    };
    for (const auto& [tag, state] : cases) {
        SCOPED_TRACE(tag);
        args.set_text("state", tag);
        const auto work = kind_of<ChatAction::SetAgentWork>(spec.run(args));
        EXPECT_EQ(work.channel, "c_1");
        EXPECT_EQ(work.msg, "m_1");
        EXPECT_EQ(work.work.state, state);
        // since is stamped from the clock when the handler runs, so it is positive.
        EXPECT_GT(work.work.since, 0);
        // say is passed through for every state.
        EXPECT_EQ(work.say, "ok");
    }
}

}  // namespace
}  // namespace chat
