// Constructors, contexts with their label table, the fixed chat-action declaration with its destructive
// marking, action addresses and the clock of resource actions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "actions/constructors.h"
#include "actions/context.h"
#include "actions/tests/sample_actions.h"

namespace chat {
namespace {

using A = ChatAction;

TEST(Constructors, BuildTheirKindWithTheFieldsInOrder) {
    const std::vector<Mention> mentions{{"u_bot", 0, 4, true}};
    const Attachment file = FileAttachment{"a.txt", std::string(64, 'a'), 3};
    // Each pair holds a constructor's result and the literal it must equal. new_send_message takes
    // no reference and always leaves it nullopt. new_set_call_state takes three flags, and its
    // result carries a derived flag first.
    const std::vector<std::pair<ChatAction, ChatAction>> cases{
        {new_send_message("c", "m", "u", -7, " hi ", std::string_view("p"), file, mentions),
         A::SendMessage{"c", "m", "u", -7, " hi ", "p", file, mentions, std::nullopt}},
        {new_send_message("c", "m", "u", 1, "", std::nullopt, std::nullopt, {}),
         A::SendMessage{"c", "m", "u", 1, "", std::nullopt, std::nullopt, {}, std::nullopt}},
        {new_edit_message("c", "m", "t", 5), A::EditMessage{"c", "m", "t", 5}},
        {new_delete_message("c", "m"), A::DeleteMessage{"c", "m"}},
        {new_add_reaction("c", "m", "🎉", "u"), A::AddReaction{"c", "m", "🎉", "u"}},
        {new_remove_reaction("c", "m", "🎉", "u"), A::RemoveReaction{"c", "m", "🎉", "u"}},
        {new_pin_message("c", "m", false), A::PinMessage{"c", "m", false}},
        {new_create_channel("w", "cat", "c", "n", ChannelKind::Voice),
         A::CreateChannel{"w", "cat", "c", "n", ChannelKind::Voice}},
        {new_create_category("w", "cat", "n"), A::CreateCategory{"w", "cat", "n"}},
        {new_rename_category("cat", "n"), A::RenameCategory{"cat", "n"}},
        {new_delete_category("cat"), A::DeleteCategory{"cat"}},
        {new_set_category_collapsed("cat", true), A::SetCategoryCollapsed{"cat", true}},
        {new_reorder_channel("c", false), A::ReorderChannel{"c", false}},
        {new_rename_channel("c", "n"), A::RenameChannel{"c", "n"}},
        {new_delete_channel("c"), A::DeleteChannel{"c"}},
        {new_archive_channel("c", true), A::ArchiveChannel{"c", true}},
        {new_mark_read("c", "u", 9), A::MarkRead{"c", "u", 9}},
        {new_join_call("c", "u"), A::JoinCall{"c", "u"}},
        {new_leave_call("c", "u"), A::LeaveCall{"c", "u"}},
        // talking follows muted alone: an unmuted participant talks, even when deafened.
        {new_set_call_state("c", "u", true, false, true),
         A::SetCallState{"c", "u", false, true, false, true}},
        {new_set_call_state("c", "u", false, true, false),
         A::SetCallState{"c", "u", true, false, true, false}},
    };
    // On failure, the expected action is printed as JSON so the case can be identified.
    for (const auto& [built, expected] : cases)
        EXPECT_EQ(built, expected) << write_chat_action_json(expected);
}

TEST(Clock, UnixSecondsAndZeroBefore1970) {
    using std::chrono::system_clock;
    // The epoch maps to 0.
    EXPECT_EQ(unix_now_at(system_clock::time_point{}), 0);
    // 1999 ms gives 1, so partial seconds are dropped rather than rounded.
    EXPECT_EQ(unix_now_at(system_clock::time_point{} + std::chrono::milliseconds(1999)), 1);
    // A time 5 s before the epoch gives 0, not a negative value.
    EXPECT_EQ(unix_now_at(system_clock::time_point{} - std::chrono::seconds(5)), 0);
    // A sanity check that unix_now reads the real clock; the value lies well after the epoch.
    EXPECT_GT(unix_now(), 1'700'000'000);
}

// One expected context: the label, and the resource's address, kind and name.
struct ContextCase {
    ChatAction action;
    std::string label;
    std::string address;
    std::string kind;
    std::string name;
};

TEST(ChatActionContext, LabelAndResourceOfEveryKind) {
    using testing::one_action_per_kind;
    // a[i] is an action of kind i, in table order, which is what lets the indexes below name
    // kinds.
    const auto a = one_action_per_kind();
    // The label follows the flag fields: pinned, collapsed, up, archived and sharing set to false
    // flip it to Unpin, Expand, down, Unarchive and Stop presenting. An address is the resource
    // kind, a colon and an id. Message resources are always named Message, while channel, category
    // and call resources take the id as their name; call resources take the channel id.
    const std::vector<ContextCase> cases{
        {a[0], "Send message", "chat.message:m_1", "chat.message", "Message"},
        {a[1], "Edit message", "chat.message:m_1", "chat.message", "Message"},
        {a[2], "Delete message", "chat.message:m_1", "chat.message", "Message"},
        {a[3], "Add reaction", "chat.message:m_1", "chat.message", "Message"},
        {a[4], "Remove reaction", "chat.message:m_1", "chat.message", "Message"},
        {a[5], "Pin message", "chat.message:m_1", "chat.message", "Message"},
        {new_pin_message("c_1", "m_9", false), "Unpin message", "chat.message:m_9", "chat.message",
         "Message"},
        {a[6], "Create channel", "chat.channel:c_2", "chat.channel", "c_2"},
        {a[7], "Create category", "chat.category:cat_2", "chat.category", "cat_2"},
        {a[8], "Rename category", "chat.category:cat_1", "chat.category", "cat_1"},
        {a[9], "Delete category", "chat.category:cat_1", "chat.category", "cat_1"},
        {a[10], "Collapse category", "chat.category:cat_1", "chat.category", "cat_1"},
        {new_set_category_collapsed("cat_1", false), "Expand category", "chat.category:cat_1",
         "chat.category", "cat_1"},
        {a[11], "Move channel up", "chat.channel:c_1", "chat.channel", "c_1"},
        {new_reorder_channel("c_1", false), "Move channel down", "chat.channel:c_1", "chat.channel",
         "c_1"},
        {a[12], "Rename channel", "chat.channel:c_1", "chat.channel", "c_1"},
        {a[13], "Delete channel", "chat.channel:c_1", "chat.channel", "c_1"},
        {a[14], "Archive channel", "chat.channel:c_1", "chat.channel", "c_1"},
        {new_archive_channel("c_1", false), "Unarchive channel", "chat.channel:c_1", "chat.channel",
         "c_1"},
        {new_mark_read("c_general", "u_1", 2), "Mark channel read", "chat.channel:c_general",
         "chat.channel", "c_general"},
        {a[16], "Update agent work", "chat.message:m_1", "chat.message", "Message"},
        {a[17], "Join call", "chat.call:c_v", "chat.call", "c_v"},
        {a[18], "Leave call", "chat.call:c_v", "chat.call", "c_v"},
        {a[19], "Update call state", "chat.call:c_v", "chat.call", "c_v"},
        {a[20], "Start presenting", "chat.call:c_v", "chat.call", "c_v"},
        {A::SetScreenShare{"c_v", "u_1", false}, "Stop presenting", "chat.call:c_v", "chat.call",
         "c_v"},
        {a[21], "Update call connection", "chat.call:c_v", "chat.call", "c_v"},
    };
    // On failure, each check prints the action's JSON so the failing case can be found.
    for (const auto& c : cases) {
        const auto context = chat_action_context(c.action);
        const std::string what = write_chat_action_json(c.action);
        EXPECT_EQ(context.label, c.label) << what;
        ASSERT_TRUE(context.application) << what;
        EXPECT_EQ(context.application->id, "so.welm.chat");
        EXPECT_EQ(context.application->name, "Chat");
        ASSERT_TRUE(context.resource) << what;
        EXPECT_EQ(context.resource->address, c.address) << what;
        EXPECT_EQ(context.resource->kind, c.kind) << what;
        EXPECT_EQ(context.resource->name, c.name) << what;
    }
}

TEST(ChatActionContext, BaseContextAndFilling) {
    // The base context keeps the given application and sets no resource. Its label for
    // SetAgentWork differs from the one chat_action_context gives.
    const auto base =
        base_action_context("app.id", "App", A::SetAgentWork{"c", "m", AgentWork{}, std::nullopt});
    EXPECT_EQ(base.label, "Set agent work");
    EXPECT_EQ(base.application, (welm_actions::ActionContext::Application{"app.id", "App"}));
    EXPECT_EQ(base.resource, std::nullopt);
    EXPECT_EQ(base_action_context(
                  "a", "b", new_send_message("c", "m", "u", 0, "", std::nullopt, std::nullopt, {}))
                  .label,
              "Send message");

    welm_actions::ActionContext context;
    context.label = "kept";
    context.resource = welm_actions::ActionContext::ResourceRef{"r:1", "r", "1"};
    context.application = welm_actions::ActionContext::Application{"old", "Old"};
    // Filling replaces only the application; the label and the resource set above must survive.
    const auto filled = fill_action_context(context, "new", "New");
    EXPECT_EQ(filled.application, (welm_actions::ActionContext::Application{"new", "New"}));
    EXPECT_EQ(filled.label, "kept");
    EXPECT_EQ(filled.resource, context.resource);
}

TEST(ChatActionSpec, FixedPayloadAndOnlyTheThreeDeletesDestructive) {
    const auto actions = testing::one_action_per_kind();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto spec = chat_action_spec("act", "Act", actions[i]);
        // Only indexes 2, 9 and 13 are destructive: DeleteMessage, DeleteCategory and
        // DeleteChannel in table order.
        EXPECT_EQ(spec.is_destructive, i == 2 || i == 9 || i == 13) << i;
        // is_destructive_kind must agree with the flag each spec carries.
        EXPECT_EQ(is_destructive_kind(i), spec.is_destructive) << i;
        EXPECT_TRUE(spec.mutates_document);
        EXPECT_EQ(spec.operation_type, welm_actions::OperationType::Change);
        // Chat action specs are Change operations with no operation kind; their payload kind is
        // chat.action, and the payload is the action's JSON text.
        EXPECT_EQ(spec.operation_kind, std::nullopt);
        EXPECT_FALSE(spec.read_only);
        EXPECT_TRUE(spec.params.empty());
        const auto payload = spec.run({});
        EXPECT_EQ(payload.kind, "chat.action");
        EXPECT_EQ(std::string(payload.payload.begin(), payload.payload.end()),
                  write_chat_action_json(actions[i]));
        EXPECT_EQ(spec.run({}), payload);  // a fixed action run twice gives the same payload
    }
    // Index 22 is past the last kind and is not destructive.
    EXPECT_FALSE(is_destructive_kind(22));
    EXPECT_FALSE(is_destructive_kind(45));  // past the mask's width
    // ArchiveChannel is built separately to show that the id and label pass through and that
    // archiving is not marked destructive.
    const auto archive = chat_action_spec("archive", "Archive", new_archive_channel("c_1", true));
    EXPECT_EQ(archive.id, "archive");
    EXPECT_EQ(archive.label, "Archive");
    EXPECT_FALSE(archive.is_destructive);
}

TEST(ActionAddress, NamesOneActionOfOneResource) {
    // The resource holds extra colons and an emoji, and both fields are still kept whole.
    const auto address = action_address("chat.reaction:m_1:👍", "open");
    EXPECT_EQ(address.resource, "chat.reaction:m_1:👍");
    EXPECT_EQ(address.action, "open");
    // Encoding and then decoding the address must give back an equal address.
    EXPECT_EQ(welm_actions::door::ActionAddress::decode(address.encode()), address);
}

}  // namespace
}  // namespace chat
