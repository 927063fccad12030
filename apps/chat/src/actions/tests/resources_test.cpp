// The resource tree over the demo data and small documents: addresses, kinds, labels, actions
// with their types and flags, the limits of the root list, resolution of every address form, and
// payloads that decode and apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "actions/chat_operation.h"
#include "actions/registry.h"
#include "actions/resources.h"
#include "doc/calls.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "doc/structure.h"

namespace chat {
namespace {

using welm_actions::ActionArgs;
using welm_actions::ActionSpec;
using welm_actions::EncodedAction;
using welm_actions::OperationType;
using welm_actions::Resource;

// Builds an empty document with a fixed two-byte actor, so every test, whether it uses the demo
// data or hand-written rows, starts from the same actor and an empty store.
Document empty_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0x0a, 0x0b};
    return Document::create(std::move(options));
}

// Seeds the demo data and commits it. The seed is checked with EXPECT rather than ASSERT because
// gtest's ASSERT macros can only be used in functions that return void.
Document demo_doc() {
    Document doc = empty_doc();
    EXPECT_TRUE(seed_demo_data(doc));
    doc.commit();
    return doc;
}

// The selected workspace defaults to ws_acme, which the root-list test expects to be placed last
// among the workspaces. Tests pass "" when no workspace should be selected. The third member
// starts empty.
ResourceContext context_for(std::string local_user, std::string selected = "ws_acme") {
    return ResourceContext{std::move(local_user), std::move(selected), {}};
}

// id "label" type, with " param" for a text parameter and " d" for a destructive action.
std::string describe(const ActionSpec& spec) {
    // Any type other than View or Effect prints "0"; in the tree test those are exactly the Change
    // actions. For example, "delete \"Delete channel\" 0 d" reads as a destructive change without
    // a parameter.
    std::string out = spec.id + " \"" + spec.label + "\" ";
    out += spec.operation_type == OperationType::View     ? "V"
           : spec.operation_type == OperationType::Effect ? "E"
                                                          : "0";
    if (!spec.params.empty()) out += " param";
    if (spec.is_destructive) out += " d";
    return out;
}

// Keeps the action order, so every comparison against an expected list also checks the order in
// which actions are offered.
std::vector<std::string> actions_of(const Resource& r) {
    std::vector<std::string> out;
    for (const ActionSpec& spec : r.actions) out.push_back(describe(spec));
    return out;
}

// Keeps only child addresses, in order. Labels and actions of children are checked separately
// where they matter.
std::vector<std::string> children_of(const Resource& r) {
    std::vector<std::string> out;
    for (const Resource& child : r.children) out.push_back(child.address);
    return out;
}

// A value is stored only when the spec declares parameters, and only under the first one. That
// lets the tree test pass the same text to every action, including those that take none.
EncodedAction run(const ActionSpec& spec, std::optional<std::string> value = std::nullopt) {
    ActionArgs args;
    if (value && !spec.params.empty()) args.set_text(spec.params.front().name, *value);
    return spec.run(args);
}

// Runs the named action and reads its bytes back as chat-action JSON. A missing action or an
// unreadable payload records a failure and yields a default ChatAction, so one bad row does not
// stop the remaining checks in a table loop.
ChatAction action_payload(const Resource& r, std::string_view action_id,
                          std::optional<std::string> value = std::nullopt) {
    const ActionSpec* spec = r.find_action(action_id);
    EXPECT_NE(spec, nullptr) << r.address << " has no " << action_id;
    if (spec == nullptr) return {};
    const EncodedAction encoded = run(*spec, std::move(value));
    EXPECT_EQ(encoded.kind, "chat.action");
    // The JSON reader takes a string, so the payload bytes are copied into one unchanged.
    auto read = read_chat_action_json(std::string(encoded.payload.begin(), encoded.payload.end()));
    EXPECT_TRUE(read);
    return read ? *read : ChatAction{};
}

// The counterpart for operations and effects. decode_chat_operation returns a variant, and only
// its ChatOperation alternative counts as success; anything else fails and yields a default
// ChatOperation.
ChatOperation operation_payload(const Resource& r, std::string_view action_id) {
    const ActionSpec* spec = r.find_action(action_id);
    EXPECT_NE(spec, nullptr) << r.address << " has no " << action_id;
    if (spec == nullptr) return {};
    const EncodedAction encoded = run(*spec);
    auto decoded = decode_chat_operation(encoded.kind, encoded.payload);
    const auto* op = std::get_if<ChatOperation>(&decoded);
    EXPECT_NE(op, nullptr);
    return op ? *op : ChatOperation{};
}

// Wraps resolve_resource so that an unresolvable address fails with the address in the message,
// instead of dereferencing an empty optional.
Resource resolve(const ResourceContext& context, const Document& doc, std::string_view address) {
    auto r = resolve_resource(context, doc, address);
    EXPECT_TRUE(r) << address;
    return r ? *r : Resource{};
}

// The id of the message of `channel` whose text starts with `prefix`.
std::string message_id(const Document& doc, std::string_view channel, std::string_view prefix) {
    // Searches in the order read_messages returns, so the first message with a matching prefix
    // wins.
    for (const Message& m : read_messages(doc, channel)) {
        if (m.text.starts_with(prefix)) return m.id;
    }
    // Reaching here means the prefix matched nothing; the failure is recorded and the caller gets
    // no usable id.
    ADD_FAILURE() << "no message " << prefix;
    return {};
}

// Round-trips the action through chat_action_payload and decode_chat_action, so the encoded form
// is what gets applied, not the in-memory value. ASSERT is allowed here because the function
// returns void. Each applied action ends in its own commit.
void apply(Document& doc, const ChatAction& action) {
    auto typed = decode_chat_action(std::vector<std::uint8_t>(chat_action_payload(action).payload));
    ASSERT_TRUE(typed);
    ASSERT_TRUE((*typed)->apply(doc));
    doc.commit();
}

// ---- the root list ----

TEST(ResourceRoots, DemoDataWithTheSelectedWorkspaceLast) {
    // Demo data yields three workspaces and the People root. The selected ws_acme comes after
    // ws_welm and ws_jam, and People is always last.
    const Document doc = demo_doc();
    const auto roots = resource_roots(context_for("u_me", "ws_acme"), doc);
    ASSERT_EQ(roots.size(), 4u);

    struct Expected {
        const char* address;
        const char* kind;
        const char* label;
        std::vector<std::string> children;
    };
    // In each workspace, channels come before categories, and voice channels sit among the text
    // channels in their listed order.
    const std::vector<Expected> expected = {
        {"chat.workspace:ws_welm",
         "chat.workspace",
         "Welm Core",
         {"chat.channel:c_kernel", "chat.channel:c_warroom", "chat.channel:c_compositor",
          "chat.channel:c_fssync", "chat.channel:c_releases", "chat.category:cat_welm_eng",
          "chat.category:cat_welm_voice"}},
        {"chat.workspace:ws_jam",
         "chat.workspace",
         "Weekend Jam",
         {"chat.channel:c_ideas", "chat.channel:c_music", "chat.category:cat_jam_main"}},
        {"chat.workspace:ws_acme",
         "chat.workspace",
         "Acme Design",
         {"chat.channel:c_general", "chat.channel:c_standup", "chat.channel:c_crit",
          "chat.channel:c_huddle", "chat.channel:c_frontend", "chat.channel:c_random",
          "chat.category:cat_acme_main", "chat.category:cat_acme_voice"}},
        {"chat.people",
         "chat.people",
         "People",
         {"chat.person:u_joren", "chat.person:u_kilda", "chat.person:u_me", "chat.person:u_pell",
          "chat.person:u_tarn", "chat.person:u_vessa"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].address);
        EXPECT_EQ(roots[i].address, expected[i].address);
        EXPECT_EQ(roots[i].kind, expected[i].kind);
        EXPECT_EQ(roots[i].label, expected[i].label);
        EXPECT_EQ(children_of(roots[i]), expected[i].children);
    }
    // The People root offers no actions; only its person children do.
    EXPECT_TRUE(roots[3].actions.empty());

    // Channel, call, category and person children as listed.
    const Resource& warroom = roots[0].children[1];
    EXPECT_EQ(warroom.label, "\U0001F50A War Room");
    EXPECT_EQ(warroom.kind, "chat.channel");
    EXPECT_EQ(children_of(warroom), std::vector<std::string>{"chat.call:c_warroom"});
    EXPECT_EQ(warroom.children[0].label, "Call: \U0001F50A War Room");
    // A text channel listed from the root carries no children. Its messages appear only when the
    // channel is resolved by address (see the catalogue test).
    EXPECT_EQ(roots[0].children[0].label, "# kernel");
    EXPECT_TRUE(roots[0].children[0].children.empty());
    // Index 5 is the first category, right after the five channels of ws_welm.
    EXPECT_EQ(roots[0].children[5].label, "Engineering");
    EXPECT_EQ(roots[3].children[0].label, "Joren Blatt");
    EXPECT_EQ(actions_of(roots[3].children[0]), std::vector<std::string>{"open \"Open person\" V"});
}

TEST(ResourceRoots, PostOffersEveryUserAsMentionCandidate) {
    const Document doc = demo_doc();
    ResourceContext context = context_for("u_me");
    // A candidate that is not a document user, so the two paths below can be told apart by whether
    // "@Zed" becomes a mention.
    context.mention_candidates = {{"u_zed", "Zed", false}};

    // Listed: the users of the document replace the given candidates.
    const auto roots = resource_roots(context, doc);
    // roots[2] is ws_acme, because the selected workspace is placed last among the three.
    const Resource& general = roots[2].children[0];
    ASSERT_EQ(general.address, "chat.channel:c_general");
    auto listed = std::get<ChatAction::SendMessage>(
        action_payload(general, "post", "@vessa tormel, @Zed").value);
    // From the root list, "@vessa tormel" matches u_vessa at offset 0 with length 13 ("@" +
    // "vessa" + " " + "tormel"). "@Zed" is dropped because Zed is not a document user.
    EXPECT_EQ(listed.mentions, (std::vector<Mention>{{"u_vessa", 0, 13, false}}));

    // Resolved: the candidates stay as given.
    auto resolved = std::get<ChatAction::SendMessage>(
        action_payload(resolve(context, doc, "chat.channel:c_general"), "post",
                       "@vessa tormel, @Zed")
            .value);
    // From resolution, only the given candidate matches: "@Zed" starts at offset 15, after the 13
    // characters of "@vessa tormel" and the two of ", ", and its length is 4.
    EXPECT_EQ(resolved.mentions, (std::vector<Mention>{{"u_zed", 15, 4, false}}));
}

TEST(ResourceRoots, AtMostEightWorkspacesTheSelectedOneLeftOutFirst) {
    Document doc = empty_doc();
    // Ten workspaces with order 9 - i, so ws_9 has order 0 and ws_0 has order 9.
    for (int i = 0; i < 10; ++i) {
        const std::string id = "ws_" + std::to_string(i);
        ASSERT_TRUE(write_workspace(doc, id, "W" + std::to_string(i), "W", 0, 9 - i));
    }
    // Orders run backwards: ws_9 comes first.
    const auto roots = resource_roots(context_for("u_me", "ws_7"), doc);
    std::vector<std::string> addresses;
    for (const Resource& r : roots) addresses.push_back(r.address);
    // Only eight workspaces fit. The selected ws_7 is dropped first, and ws_0, last by order, is
    // dropped second. People still follows.
    EXPECT_EQ(addresses, (std::vector<std::string>{
                             "chat.workspace:ws_9", "chat.workspace:ws_8", "chat.workspace:ws_6",
                             "chat.workspace:ws_5", "chat.workspace:ws_4", "chat.workspace:ws_3",
                             "chat.workspace:ws_2", "chat.workspace:ws_1", "chat.people"}));
    // No users were written, so People has no children.
    EXPECT_TRUE(roots.back().children.empty());
}

TEST(ResourceRoots, OneBudgetForAllWorkspacesAndTwentyThreePeople) {
    Document doc = empty_doc();
    // Two workspaces with a single category in ws_a. All 80 channels of ws_a go into that
    // category, and ws_b holds one channel.
    ASSERT_TRUE(write_workspace(doc, "ws_a", "A", "A", 0, 0));
    ASSERT_TRUE(write_workspace(doc, "ws_b", "B", "B", 0, 1));
    ASSERT_TRUE(write_category(doc, "cat_a", "ws_a", "Talk", 0));
    for (int i = 0; i < 80; ++i) {
        char id[16];
        // The two-digit padding keeps c_00 … c_79 in the same order as their numbers, so the
        // expected front and back ids are easy to predict.
        std::snprintf(id, sizeof id, "c_%02d", i);
        // Every tenth is a voice channel: its call child does not count.
        ASSERT_TRUE(write_channel(doc, id, "ws_a", "cat_a", id, "", i % 10 == 0,
                                  static_cast<std::uint32_t>(i)));
    }
    ASSERT_TRUE(write_channel(doc, "c_b", "ws_b", "", "b", "", false, 0));
    for (int i = 0; i < 30; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "u_%02d", i);
        // Thirty users, every one Online, so presence cannot affect which users are kept.
        ASSERT_TRUE(write_user(doc, id, id, "U", 0, Presence::Online));
    }

    // An empty selection means no workspace is moved to the end.
    const auto roots = resource_roots(context_for("u_00", ""), doc);
    // The shared limit is spent before ws_b, so only ws_a and People remain.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].address, "chat.workspace:ws_a");
    // ws_a keeps 71 children, c_00 through c_70, and its category is cut. The eight voice channels
    // among them (c_00, c_10, … c_70) each carry a call that does not count against the limit.
    ASSERT_EQ(roots[0].children.size(), 71u);
    EXPECT_EQ(roots[0].children.front().address, "chat.channel:c_00");
    EXPECT_EQ(roots[0].children.back().address, "chat.channel:c_70");
    EXPECT_EQ(children_of(roots[0].children.back()), std::vector<std::string>{"chat.call:c_70"});

    ASSERT_EQ(roots[1].address, "chat.people");
    // People is trimmed to 23 persons, u_00 to u_22, in id order.
    ASSERT_EQ(roots[1].children.size(), 23u);
    EXPECT_EQ(roots[1].children.front().address, "chat.person:u_00");
    EXPECT_EQ(roots[1].children.back().address, "chat.person:u_22");
}

// ---- the catalogue of each kind ----

TEST(ResourceCatalogue, DemoResourcesByAddress) {
    const Document doc = demo_doc();
    const ResourceContext me = context_for("u_me");
    // Every channel, text or voice, offers the same seven actions. Only delete is destructive, and
    // post, attach and rename take text.
    const std::vector<std::string> channel_actions = {
        "open \"Open conversation\" V",   "post \"Post message\" 0 param",
        "attach \"Attach file\" E param", "rename \"Rename channel\" 0 param",
        "archive \"Archive channel\" 0",  "mark-read \"Mark as read\" 0",
        "delete \"Delete channel\" 0 d"};
    struct Expected {
        std::string address;
        const char* kind;
        std::string label;
        std::vector<std::string> actions;
        std::vector<std::string> children;
    };
    // Each row resolves one address and compares kind, label, actions in order, and children in
    // order.
    const std::vector<Expected> table = {
        {"chat.people", "chat.people", "People", {}, {}},
        {"chat.workspace:ws_acme",
         "chat.workspace",
         "Acme Design",
         {"open \"Open workspace\" V", "new-channel \"New channel\" 0 param",
          "new-category \"New category\" 0 param"},
         {}},
        {"chat.channel:c_crit", "chat.channel", "# design-crit", channel_actions,
         {"chat.message:m_open", "chat.message:m_concept", "chat.message:m_me1",
          "chat.message:m_joren", "chat.message:m_tarn", "chat.message:m_clip",
          "chat.message:m_kilda", "chat.message:m_me2"}},
        {"chat.channel:c_huddle",
         "chat.channel",
         "\U0001F50A Design Huddle",
         channel_actions,
         {"chat.call:c_huddle"}},
        {"chat.call:c_huddle",
         "chat.call",
         "Call: \U0001F50A Design Huddle",
         {"open \"Open call conversation\" V", "join \"Join call\" 0"},
         {}},
        {"chat.category:cat_acme_voice",
         "chat.category",
         "Voice",
         {"open \"Open category\" V", "rename \"Rename category\" 0 param",
          "collapse \"Collapse category\" 0", "delete \"Delete category\" 0 d"},
         {}},
        {"chat.person:u_vessa", "chat.person", "Vessa Tormel", {"open \"Open person\" V"}, {}},
        {"chat.message:m_concept",
         "chat.message",
         "Vessa Tormel: Here's the frame \u2014 the host tile keeps the live camera, everyone "
         "else co",
         {"open \"Reveal message\" V", "edit \"Edit message\" 0 param",
          "react \"Add reaction\" 0 param", "pin \"Pin message\" 0",
          "delete \"Delete message\" 0 d", "agent-work \"Record agent work\" 0 param"},
         {"chat.attachment:m_concept", "chat.reaction:m_concept:\u2764\uFE0F",
          "chat.reaction:m_concept:\U0001F525"}},
        {"chat.attachment:m_concept",
         "chat.attachment",
         "call-overlay-v3.png",
         {"open-message \"Reveal shared message\" V"},
         {}},
        {"chat.reaction:m_concept:\u2764\uFE0F",
         "chat.reaction",
         "\u2764\uFE0F \u00B7 3",
         {"open-message \"Reveal message\" V", "remove \"Remove my reaction\" 0"},
         {}},
        {"chat.reaction:m_concept:\U0001F525",
         "chat.reaction",
         "\U0001F525 \u00B7 1",
         {"open-message \"Reveal message\" V", "add \"Add my reaction\" 0"},
         {}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.address);
        const Resource r = resolve(me, doc, e.address);
        EXPECT_EQ(r.address, e.address);
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.label, e.label);
        EXPECT_EQ(actions_of(r), e.actions);
        EXPECT_EQ(children_of(r), e.children);
    }

    // The children of a resolved message are the same resources as their own addresses give.
    const Resource message = resolve(me, doc, "chat.message:m_concept");
    // The children built inside a message must match what their own addresses resolve to, so the
    // two construction paths cannot drift apart.
    for (const Resource& child : message.children) {
        const Resource alone = resolve(me, doc, child.address);
        EXPECT_EQ(child.label, alone.label);
        EXPECT_EQ(actions_of(child), actions_of(alone));
    }
}

TEST(ResourceCatalogue, CallActionsFollowTheLocalUsersFlags) {
    const Document doc = demo_doc();
    // u_joren is muted, u_kilda audio-only, u_vessa neither.
    struct Row {
        const char* user;
        std::vector<std::string> actions;
        ChatAction::SetCallState flip_mute, flip_deafen, flip_camera;
    };
    // Each row lists the actions offered to that member and the full SetCallState that each of the
    // three toggles sends for the same user.
    const std::vector<Row> rows = {
        {"u_joren",
         {"open \"Open call conversation\" V", "leave \"Leave call\" 0", "unmute \"Unmute\" 0",
          "deafen \"Deafen\" 0", "audio-only \"Audio only\" 0", "share-screen \"Share screen\" E"},
         {"c_huddle", "u_joren", true, false, false, false},
         {"c_huddle", "u_joren", false, true, true, false},
         {"c_huddle", "u_joren", false, true, false, true}},
        {"u_kilda",
         {"open \"Open call conversation\" V", "leave \"Leave call\" 0", "mute \"Mute\" 0",
          "deafen \"Deafen\" 0", "enable-camera \"Enable camera\" 0", "share-screen \"Share screen\" E"},
         {"c_huddle", "u_kilda", false, true, false, true},
         {"c_huddle", "u_kilda", true, false, true, true},
         {"c_huddle", "u_kilda", true, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        const Resource call = resolve(context_for(row.user), doc, "chat.call:c_huddle");
        EXPECT_EQ(actions_of(call), row.actions);
        EXPECT_EQ(action_payload(call, "leave"),
                  ChatAction(ChatAction::LeaveCall{"c_huddle", row.user}));
        // Indices 2, 3 and 4 depend on the fixed order: open, leave, the mute toggle, the deafen
        // toggle and the camera toggle. Reordering the actions breaks these lookups.
        EXPECT_EQ(action_payload(call, call.actions[2].id), ChatAction(row.flip_mute));
        EXPECT_EQ(action_payload(call, call.actions[3].id), ChatAction(row.flip_deafen));
        EXPECT_EQ(action_payload(call, call.actions[4].id), ChatAction(row.flip_camera));
    }
    // u_me is not in the huddle, so "join" is offered in place of the member actions. Opening
    // names the channel's workspace.
    const Resource outside = resolve(context_for("u_me"), doc, "chat.call:c_huddle");
    EXPECT_EQ(action_payload(outside, "join"),
              ChatAction(ChatAction::JoinCall{"c_huddle", "u_me"}));
    EXPECT_EQ(operation_payload(outside, "open"),
              ChatOperation(ChatOperation::OpenChannel{"ws_acme", "c_huddle"}));
}

TEST(ResourceCatalogue, FixedPayloads) {
    const Document doc = demo_doc();
    const ResourceContext me = context_for("u_me");
    // This message is a thread reply, so revealing it also carries its parent m_concept.
    const std::string reply = message_id(doc, "c_crit", "Yeah");

    EXPECT_EQ(operation_payload(resolve(me, doc, "chat.workspace:ws_jam"), "open"),
              ChatOperation(ChatOperation::OpenWorkspace{"ws_jam"}));
    EXPECT_EQ(operation_payload(resolve(me, doc, "chat.category:cat_jam_main"), "open"),
              ChatOperation(ChatOperation::OpenCategory{"ws_jam", "cat_jam_main"}));
    EXPECT_EQ(operation_payload(resolve(me, doc, "chat.person:u_pell"), "open"),
              ChatOperation(ChatOperation::OpenPerson{"u_pell"}));
    EXPECT_EQ(operation_payload(resolve(me, doc, "chat.message:" + reply), "open"),
              ChatOperation(ChatOperation::RevealMessage{"ws_acme", "c_crit", reply, "m_concept"}));
    // A reaction on the reply reveals the same message, parent included.
    EXPECT_EQ(operation_payload(resolve(me, doc, "chat.reaction:" + reply + ":\U0001F44D"),
                                "open-message"),
              ChatOperation(ChatOperation::RevealMessage{"ws_acme", "c_crit", reply, "m_concept"}));
    // m_tarn is a root message, so the reveal has no parent.
    EXPECT_EQ(
        operation_payload(resolve(me, doc, "chat.attachment:m_tarn"), "open-message"),
        ChatOperation(ChatOperation::RevealMessage{"ws_acme", "c_crit", "m_tarn", std::nullopt}));

    const Resource crit = resolve(me, doc, "chat.channel:c_crit");
    // Eight root messages; the three thread replies do not count.
    EXPECT_EQ(action_payload(crit, "mark-read"),
              ChatAction(ChatAction::MarkRead{"c_crit", "u_me", 8}));
    // The channel is not archived yet, so archiving sends true.
    EXPECT_EQ(action_payload(crit, "archive"),
              ChatAction(ChatAction::ArchiveChannel{"c_crit", true}));
    EXPECT_EQ(action_payload(crit, "delete"), ChatAction(ChatAction::DeleteChannel{"c_crit"}));

    const Resource message = resolve(me, doc, "chat.message:m_open");
    EXPECT_EQ(action_payload(message, "pin"),
              ChatAction(ChatAction::PinMessage{"c_crit", "m_open", true}));
    EXPECT_EQ(action_payload(message, "delete"),
              ChatAction(ChatAction::DeleteMessage{"c_crit", "m_open"}));
    // The reaction text is trimmed before it is used: " 🚀 " becomes "🚀".
    EXPECT_EQ(action_payload(message, "react", " \U0001F680 "),
              ChatAction(ChatAction::AddReaction{"c_crit", "m_open", "\U0001F680", "u_me"}));
    // u_me has already reacted with 🎉 on m_open, so this reaction offers "remove", which names
    // u_me.
    EXPECT_EQ(action_payload(resolve(me, doc, "chat.reaction:m_open:\U0001F389"), "remove"),
              ChatAction(ChatAction::RemoveReaction{"c_crit", "m_open", "\U0001F389", "u_me"}));
    EXPECT_EQ(action_payload(resolve(me, doc, "chat.category:cat_jam_main"), "delete"),
              ChatAction(ChatAction::DeleteCategory{"cat_jam_main"}));

    // attach is an Effect. Its path is trimmed and decodes as an ImportAttachment operation, not
    // as a chat action.
    const EncodedAction attach = run(*crit.find_action("attach"), " /tmp/x.png ");
    EXPECT_EQ(decode_chat_operation(attach.kind, attach.payload),
              DecodedChatOperation(
                  ChatOperation(ChatOperation::ImportAttachment{"c_crit", "/tmp/x.png"})));
}

// Running a conditional action and applying its payload offers the opposite action next time.
TEST(ResourceCatalogue, ConditionsFollowTheDocument) {
    Document doc = demo_doc();
    const ResourceContext me = context_for("u_me");
    struct Row {
        std::string address;
        const char* action;
        const char* opposite;
        ChatAction opposite_payload;
    };
    // Rows run in order on the same document, so each one sees the changes made by the rows before
    // it.
    const std::vector<Row> rows = {
        {"chat.channel:c_crit", "archive", "unarchive",
         ChatAction::ArchiveChannel{"c_crit", false}},
        {"chat.category:cat_acme_main", "collapse", "expand",
         ChatAction::SetCategoryCollapsed{"cat_acme_main", false}},
        {"chat.message:m_open", "pin", "unpin", ChatAction::PinMessage{"c_crit", "m_open", false}},
        {"chat.reaction:m_concept:\U0001F525", "add", "remove",
         ChatAction::RemoveReaction{"c_crit", "m_concept", "\U0001F525", "u_me"}},
        {"chat.call:c_huddle", "join", "leave", ChatAction::LeaveCall{"c_huddle", "u_me"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        // Resolves, runs and applies the action, then resolves again to read the conditions from
        // the updated document.
        apply(doc, action_payload(resolve(me, doc, row.address), row.action));
        const Resource after = resolve(me, doc, row.address);
        // After applying, the action that was just run must no longer be offered, and its opposite
        // must send the reverse payload.
        EXPECT_EQ(after.find_action(row.action), nullptr);
        EXPECT_EQ(action_payload(after, row.opposite), row.opposite_payload);
    }
    // The added fire reaction raises the count from 1 to 2.
    EXPECT_EQ(resolve(me, doc, "chat.reaction:m_concept:\U0001F525").label, "\U0001F525 \u00B7 2");
    // A new call member with default flags: mute, deafen and audio-only on offer.
    EXPECT_EQ(actions_of(resolve(me, doc, "chat.call:c_huddle")),
              (std::vector<std::string>{"open \"Open call conversation\" V",
                                        "leave \"Leave call\" 0", "mute \"Mute\" 0",
                                        "deafen \"Deafen\" 0", "audio-only \"Audio only\" 0",
                                        "share-screen \"Share screen\" E"}));
}

// ---- labels ----

TEST(ResourceLabels, EdgeCases) {
    Document doc = empty_doc();
    // A name of only whitespace falls back to a kind word. The padded names show which kinds keep
    // their spacing.
    ASSERT_TRUE(write_workspace(doc, "ws_blank", " \t ", "B", 0, 0));
    ASSERT_TRUE(write_workspace(doc, "ws_pad", "  Team  ", "T", 0, 1));
    ASSERT_TRUE(write_category(doc, "cat_pad", "ws_pad", "  Raw ", 0));
    ASSERT_TRUE(write_channel(doc, "c_voice", "ws_pad", "", "  ", "", true, 0));
    ASSERT_TRUE(write_channel(doc, "c_text", "ws_pad", "", "  news ", "", false, 1));
    ASSERT_TRUE(write_user(doc, "u_ann", "Ann", "A", 0, Presence::Online));

    // No text and an author who is not a user: the label falls back to the author id.
    Message empty;
    empty.author = "u_ghost";
    ASSERT_TRUE(insert_message(doc, "c_text", "m_empty", empty));
    Message file;
    file.author = "u_ann";
    // Whitespace-only text with a file: the label uses the file name.
    file.text = " \n ";
    file.attachment = FileAttachment{"report.pdf", std::string(64, 'a'), 10};
    ASSERT_TRUE(insert_message(doc, "c_text", "m_file", file));
    Message long_text;
    long_text.author = "u_ann";
    // 100 characters of 200 bytes; the label keeps 72 of them, so the cut is made by character
    // rather than by byte.
    for (int i = 0; i < 100; ++i) long_text.text += "\u00e9";  // two bytes each
    ASSERT_TRUE(insert_message(doc, "c_text", "m_long", long_text));
    Message padded;
    padded.author = "u_ann";
    padded.text = "  hello  ";
    ASSERT_TRUE(insert_message(doc, "c_text", "m_padded", padded));

    std::string cut;
    for (int i = 0; i < 72; ++i) cut += "\u00e9";
    const ResourceContext me = context_for("u_ann");
    // Workspace and category names keep their padding. Channel names and message text are trimmed,
    // and an empty voice channel name becomes "channel".
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"chat.workspace:ws_blank", "Workspace"},
        {"chat.workspace:ws_pad", "  Team  "},
        {"chat.category:cat_pad", "  Raw "},
        {"chat.channel:c_voice", "\U0001F50A channel"},
        {"chat.call:c_voice", "Call: \U0001F50A channel"},
        {"chat.channel:c_text", "# news"},
        {"chat.message:m_empty", "u_ghost: Attachment"},
        {"chat.message:m_file", "Ann: report.pdf"},
        {"chat.message:m_long", "Ann: " + cut},
        {"chat.message:m_padded", "Ann: hello"},
        {"chat.attachment:m_file", "report.pdf"},
    };
    for (const auto& [address, label] : rows) {
        EXPECT_EQ(resolve(me, doc, address).label, label) << address;
    }
}

// ---- resolution ----

TEST(ResolveResource, MalformedAndUnknownAddressesGiveNone) {
    const Document doc = demo_doc();
    const ResourceContext me = context_for("u_me");
    // Resolution is exact: kinds and ids are case-sensitive, trailing spaces and empty ids fail,
    // chat.people takes no id, and a call, attachment or reaction resolves only if the channel is
    // voice, the message has a file, or that emoji is present.
    const std::vector<std::string> addresses = {
        "",
        "chat.people:",
        "chat.people:u_me",
        "Chat.people",
        "chat.workspace",
        "chat.workspace:",
        "chat.workspace:ws_none",
        "chat.workspace:WS_ACME",
        "chat.workspace:ws_acme ",
        "Chat.workspace:ws_acme",
        "chat.workspacews_acme",
        "chat.workspace::ws_acme",
        "chat.channel:c_none",
        "chat.category:cat_none",
        "chat.person:u_none",
        "chat.call:c_crit",  // a text channel
        "chat.call:c_none",
        "chat.attachment:m_open",  // no attachment
        "chat.attachment:m_none",
        "chat.reaction:m_open:\U0001F44D",  // not a reaction of that message
        "chat.reaction:m_open",
        "chat.reaction:m_open:",
        "chat.reaction::\U0001F389",
        "chat.reaction:m_open:\U0001F389 ",
        "chat.message:m_none",
        "chat.messages:m_open",
        "chat.thing:x",
        "chat.workspace:ws_acme\x1fopen",
    };
    // Every case must give nullopt; none may produce an error or a partial resource.
    for (const std::string& address : addresses) {
        EXPECT_EQ(resolve_resource(me, doc, address), std::nullopt) << address;
    }
}

TEST(ResolveResource, WorkspaceAndPeopleResolveWithoutChildren) {
    const Document doc = demo_doc();
    const ResourceContext me = context_for("u_me");
    // Unlike the root list, resolving a workspace or People yields no children.
    EXPECT_TRUE(resolve(me, doc, "chat.workspace:ws_acme").children.empty());
    EXPECT_TRUE(resolve(me, doc, "chat.people").children.empty());
}

TEST(ResolveResource, ChannelWithoutItsWorkspace) {
    Document doc = empty_doc();
    // The channel names a workspace that was never written.
    ASSERT_TRUE(write_channel(doc, "c_orphan", "ws_gone", "", "lost", "", false, 0));
    Message m;
    m.author = "u_1";
    m.text = "hi";
    m.attachment = FileAttachment{"a.txt", std::string(64, 'b'), 1};
    m.reactions = {Reaction{"\U0001F44D", {"u_1"}}};
    ASSERT_TRUE(insert_message(doc, "c_orphan", "m_orphan", m));
    const ResourceContext me = context_for("u_1");

    const Resource channel = resolve(me, doc, "chat.channel:c_orphan");
    // The channel itself still resolves, and opening it names the missing workspace as stored.
    EXPECT_EQ(operation_payload(channel, "open"),
              ChatOperation(ChatOperation::OpenChannel{"ws_gone", "c_orphan"}));
    // The messages of an orphan channel, and their attachments and reactions, do not resolve.
    for (const char* address : {"chat.message:m_orphan", "chat.attachment:m_orphan",
                                "chat.reaction:m_orphan:\U0001F44D"}) {
        EXPECT_EQ(resolve_resource(me, doc, address), std::nullopt) << address;
    }
}

TEST(FindMessageContext, FirstChannelHoldingTheMessage) {
    const Document doc = demo_doc();
    // Returns the channel and the message as a pair. The edited flag shows the message is read in
    // full, not just by id.
    auto found = find_message_context(doc, "m_kilda");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first.id, "c_crit");
    EXPECT_EQ(found->second.id, "m_kilda");
    EXPECT_TRUE(found->second.edited);
    EXPECT_EQ(find_message_context(doc, "m_none"), std::nullopt);
}

// ---- every resource, every action ----

// Walks the root list and every message, attachment and reaction address; every action's
// handler gives a payload of the kind its type names, chat actions decode and apply, operations
// decode, and the flags follow the operation type.
TEST(ResourceTree, EveryActionOfTheDemoTreeRunsToAPayloadThatDecodesAndApplies) {
    Document doc = demo_doc();
    const ResourceContext me = context_for("u_me");

    // Gathers each resource together with all its descendants, depth-first in listed order.
    std::vector<Resource> all;
    std::function<void(const Resource&)> collect = [&](const Resource& r) {
        all.push_back(r);
        for (const Resource& child : r.children) collect(child);
    };
    for (const Resource& r : resource_roots(me, doc)) collect(r);
    // Root-list channels carry no messages, so every message is added by resolving its own
    // address, which brings in its attachment and reactions as well.
    for (const Channel& channel : read_channels(doc)) {
        for (const Message& m : read_messages(doc, channel.id)) {
            collect(resolve(me, doc, "chat.message:" + m.id));
        }
    }
    // Every listed address resolves to the same resource.
    for (const Resource& r : all) {
        // Resolving People gives no children while the listed one has them, so comparing it would
        // fail for a known reason.
        if (r.kind == "chat.people") continue;  // its children appear only in the root list
        const Resource alone = resolve(me, doc, r.address);
        EXPECT_EQ(alone.kind, r.kind);
        EXPECT_EQ(alone.label, r.label);
        EXPECT_EQ(actions_of(alone), actions_of(r));
    }

    std::set<std::string> kinds;
    std::vector<std::unique_ptr<welm_actions::TypedAction>> changes;
    std::vector<std::unique_ptr<welm_actions::TypedAction>> deletes;
    std::size_t operations = 0;
    for (const Resource& r : all) {
        kinds.insert(r.kind);
        for (const ActionSpec& spec : r.actions) {
            SCOPED_TRACE(r.address + " " + spec.id);
            // The flags must agree with the type: Change mutates the document, View is read-only,
            // and only delete is destructive.
            EXPECT_EQ(spec.mutates_document, spec.operation_type == OperationType::Change);
            EXPECT_EQ(spec.is_destructive, spec.id == "delete");
            EXPECT_EQ(spec.read_only, spec.operation_type == OperationType::View);
            // The same text fills every parameter, so post, rename, react, new-channel and the
            // other actions all receive 👍.
            const EncodedAction encoded = run(spec, "\U0001F44D");
            if (spec.operation_type == OperationType::Change) {
                EXPECT_EQ(spec.operation_kind, std::nullopt);
                EXPECT_EQ(encoded.kind, "chat.action");
                auto decoded = decode_chat_action(encoded.payload);
                // Change actions must decode into typed actions. Deletes are held back so they can
                // run after everything else.
                ASSERT_TRUE(decoded) << decoded.error().display();
                (spec.id == "delete" ? deletes : changes).push_back(std::move(decoded).value());
            } else {
                // Views and Effects share the kind "chat.operation" and must decode to a
                // ChatOperation.
                EXPECT_EQ(spec.operation_kind, "chat.operation");
                EXPECT_EQ(encoded.kind, "chat.operation");
                EXPECT_TRUE(std::holds_alternative<ChatOperation>(
                    decode_chat_operation(encoded.kind, encoded.payload)));
                ++operations;
            }
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"chat.people", "chat.workspace", "chat.channel",
                                            "chat.call", "chat.category", "chat.person",
                                            "chat.message", "chat.attachment", "chat.reaction"}));
    EXPECT_GT(operations, 0u);
    // The demo tree offers more than a hundred changes; the bound is kept loose so that small
    // edits to the demo data still pass.
    ASSERT_GT(changes.size(), 100u);

    const std::vector<Channel> channels_before = read_channels(doc);
    const std::vector<Category> categories_before = read_categories(doc);
    const auto heads_before = doc.heads();
    // All changes are applied in collection order. Every one must succeed even after earlier
    // changes have altered the document.
    for (const auto& action : changes) {
        EXPECT_TRUE(action->apply(doc)) << action->debug_text();
    }
    doc.commit();
    EXPECT_NE(doc.heads(), heads_before);
    // The post of c_general, and a new channel and category in every workspace, named by the text.
    bool posted = false;
    for (const Message& m : read_messages(doc, "c_general")) {
        posted = posted || (m.author == "u_me" && m.text == "\U0001F44D");
    }
    EXPECT_TRUE(posted);
    // Each of the three workspaces ran new-channel and new-category once, so each count rises by
    // 3.
    EXPECT_EQ(read_channels(doc).size(), channels_before.size() + 3);
    EXPECT_EQ(read_categories(doc).size(), categories_before.size() + 3);

    // Messages before the channels that hold them (a delete of what is gone is refused), each
    // once: a channel lists its messages, which their own addresses list again.
    std::stable_partition(deletes.begin(), deletes.end(), [](const auto& action) {
        // Splits deletes by the kind named in the debug text, keeping the original order within
        // each group.
        return action->debug_text().starts_with("DeleteMessage");
    });
    std::set<std::string> deleted;
    for (const auto& action : deletes) {
        // Identical debug text means the same delete was collected twice; it is applied once,
        // because a second apply would be refused.
        if (!deleted.insert(action->debug_text()).second) continue;
        EXPECT_TRUE(action->apply(doc)) << action->debug_text();
    }
    doc.commit();
    // Only the channels and categories the handlers created are left.
    const std::vector<Channel> channels_after = read_channels(doc);
    const std::vector<Category> categories_after = read_categories(doc);
    // After every delete, only the three channels and three categories created by new-channel and
    // new-category remain.
    EXPECT_EQ(channels_after.size(), 3u);
    EXPECT_EQ(categories_after.size(), 3u);
    // Handler-created channels also use the c_ prefix.
    for (const Channel& c : channels_after) EXPECT_TRUE(c.id.starts_with("c_")) << c.id;
    for (const Channel& c : channels_before) {
        EXPECT_EQ(resolve_resource(me, doc, "chat.channel:" + c.id), std::nullopt) << c.id;
    }
    // m_concept's channel is gone, so no channel holds the message any more.
    EXPECT_EQ(find_message_context(doc, "m_concept"), std::nullopt);
}

}  // namespace
}  // namespace chat
