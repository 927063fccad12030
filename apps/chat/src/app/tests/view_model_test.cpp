/*
 * Checks refresh_view_model and the view-model helpers one behaviour at a time. Covered are
 * selection repair when the selected channel or context workspace does not exist in the document,
 * unread counts and the people list, draft keys and what the composers show, display-name
 * fallbacks, reaction toggling, which input holds focus, and mention candidates. Most tests seed a
 * small document with the test-support writers, set the selection, refresh, and read the view,
 * selection and inputs. The others fill view fields by hand and call one helper directly, with no
 * document.
 */
#include "app/chat_app.h"
#include "app/view_model.h"

#include <gtest/gtest.h>

#include "app/tests/app_test_support.h"
#include "doc/messages.h"
#include "doc/readers.h"

namespace chat {
namespace {

using namespace chat::testing;

// The app is on ws_a for both the selected and the context workspace; the channel is left for the
// refresh to choose.
ChatApp on_workspace_a() {
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    app.selection.context_workspace = "ws_a";
    return app;
}

TEST(ViewModel, DocumentWithoutWorkspacesLeavesTheSelection) {
    automerge_doc::Document doc = make_doc();
    ChatApp app = new_shot_app_state();
    // This app starts with ws_acme and c_crit selected, neither of which the empty document holds;
    // the refresh leaves them as they are rather than clearing them.
    refresh_view_model(app, doc);
    EXPECT_TRUE(app.view.workspaces.empty() && app.view.channels.empty() && app.view.messages.empty() && app.view.users.empty());
    EXPECT_EQ(app.selection.context_workspace, "ws_acme");
    EXPECT_EQ(app.selection.selected_channel, "c_crit");
    ASSERT_EQ(app.view.people.size(), 1u);  // built from the local user
    EXPECT_EQ(app.view.people[0], (Person{"u_me", "You", "WD", 0, Presence::Online, false, ""}));
}

TEST(ViewModel, ChannelRepair) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    ChatApp app = on_workspace_a();
    app.selection.selected_channel = "c_b";  // belongs to another workspace
    refresh_view_model(app, doc);
    // c_b lies in ws_b, so the refresh replaces it with c_a1 of the selected ws_a.
    EXPECT_EQ(app.selection.selected_channel, "c_a1");

    // A workspace with only voice channels keeps the selection as it was.
    ASSERT_TRUE(write_workspace(doc, "ws_v", "Voice", "V", 0, 5).has_value());
    // ws_v holds only c_v, written as a voice channel, so there is no text channel to switch to
    // and c_a1 stays selected although it lies in another workspace.
    ASSERT_TRUE(write_channel(doc, "c_v", "ws_v", "", "talk", "", true, 0).has_value());
    app.selection.selected_workspace = "ws_v";
    refresh_view_model(app, doc);
    EXPECT_EQ(app.selection.selected_channel, "c_a1");

    // The context workspace falls back to the selected one.
    app.selection.context_workspace = "ws_gone";
    app.selection.selected_workspace = "ws_b";
    refresh_view_model(app, doc);
    // A missing context workspace takes the selected one when that exists; when both are missing,
    // it lands on ws_a.
    EXPECT_EQ(app.selection.context_workspace, "ws_b");
    app.selection.context_workspace = "ws_gone";
    app.selection.selected_workspace = "ws_gone";
    refresh_view_model(app, doc);
    EXPECT_EQ(app.selection.context_workspace, "ws_a");
}

TEST(ViewModel, UnreadCountsAndPeople) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    ASSERT_TRUE(write_user(doc, "u_bo", "Ann Lee", "AL", 2, Presence::Online).has_value());
    ASSERT_TRUE(write_user(doc, "u_cy", "Cy", "C", 2, Presence::Online).has_value());
    ASSERT_TRUE(write_user(doc, "u_zed", "Zed", "Z", 2, Presence::Online).has_value());
    add_message(doc, "c_a1", "m_1", "u_bo");
    add_message(doc, "c_a1", "m_2", "u_ann");
    ASSERT_TRUE(add_reaction(doc, "c_a1", "m_2", "👍", "u_cy").has_value());
    add_message(doc, "c_b", "m_3", "u_zed");
    add_message(doc, "c_b", "m_4", "u_zed");

    ChatApp app = on_workspace_a();
    refresh_view_model(app, doc);
    EXPECT_EQ(app.selection.selected_channel, "c_a1");
    // c_b has two messages by u_zed and no read marker, so it counts 2.
    EXPECT_EQ(lookup_channel(app.view, "c_a1")->unread, 0u);  // the open conversation, read marker or not
    EXPECT_EQ(lookup_channel(app.view, "c_b")->unread, 2u);
    // All four messages, m_1 to m_4, come from both workspaces.
    EXPECT_EQ(all_messages_of(app, doc).size(), 4u);

    std::vector<std::string> people;
    for (const Person& p : app.view.people) people.push_back(p.id);
    // Same names in id order; u_zed only wrote in another workspace.
    EXPECT_EQ(people, (std::vector<std::string>{"u_ann", "u_bo", "u_cy", "u_me"}));
    // Other people than u_me are listed, so this is true.
    EXPECT_TRUE(has_other_people(app));
}

// The draft keys need only the selection and the identity: a thread's key names its channel, and
// the store's key the local user, as earlier versions kept them. Any id the user had is theirs.
TEST(ViewModel, DraftKeysAndTheSelfFromTheirGroups) {
    Selection selection;
    selection.selected_channel = "c_a1";
    // Without an open thread there is no thread key; with one, the key is the channel, "::t::" and
    // the thread id.
    EXPECT_EQ(thread_draft_key(selection), std::nullopt);
    selection.open_thread = "m_1";
    EXPECT_EQ(thread_draft_key(selection), "c_a1::t::m_1");

    Identity identity;
    identity.local_user.id = "u_me";
    identity.own_ids = {"u_me_before"};
    // draft_key prefixes the local user's id and "::", whether to a channel or to a thread key.
    EXPECT_EQ(draft_key(identity, "c_a1"), "u_me::c_a1");
    EXPECT_EQ(draft_key(identity, *thread_draft_key(selection)), "u_me::c_a1::t::m_1");
    EXPECT_TRUE(is_self_id(identity, "u_me"));
    EXPECT_TRUE(is_self_id(identity, "u_me_before"));
    EXPECT_FALSE(is_self_id(identity, "u_ann"));
    // Ids in own_ids count as the self; an empty id never does.
    EXPECT_FALSE(is_self_id(identity, ""));
}

TEST(ViewModel, ComposersFollowTheDrafts) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    add_message(doc, "c_a1", "m_1", "u_ann");
    // Drafts an earlier version left in the shared document are not what the composers show.
    ASSERT_TRUE(set_draft(doc, "u_me::c_a1", "left in the shared document").has_value());
    ASSERT_TRUE(set_draft(doc, "u_ann::c_a1", "ann's unsent text").has_value());
    ChatApp app = on_workspace_a();
    app.inputs.drafts.set("u_me::c_a1", "draft text");
    app.inputs.drafts.set("u_me::c_a1::t::m_1", "reply text");
    // A key with another user's prefix must not reach the thread composer.
    app.inputs.drafts.set("u_ann::c_a1::t::m_1", "another user's key");
    refresh_view_model(app, doc);
    EXPECT_EQ(app.inputs.composer.text(), "draft text");
    EXPECT_EQ(app.inputs.composer.placeholder(), "Message #design");
    EXPECT_EQ(app.inputs.composer.local_author(), "u_me");
    // With no thread open, the thread composer stays empty even though u_me::c_a1::t::m_1 holds
    // text.
    EXPECT_EQ(app.inputs.thread_composer.text(), "");
    EXPECT_EQ(app.inputs.thread_composer.placeholder(), "Reply…");
    EXPECT_FALSE(thread_draft_key(app.selection));

    app.selection.open_thread = "m_1";
    refresh_view_model(app, doc);
    EXPECT_EQ(thread_draft_key(app.selection), "c_a1::t::m_1");
    EXPECT_EQ(app.view.thread_draft_text, "reply text");
    EXPECT_EQ(app.inputs.thread_composer.text(), "reply text");

    // Pending composer text overrides the stored draft and still shows after a second refresh,
    // with the cursor at its end, 11 bytes in.
    app.selection.pending_composer_text = "pinned text";
    refresh_view_model(app, doc);
    refresh_view_model(app, doc);
    EXPECT_EQ(app.inputs.composer.text(), "pinned text");
    EXPECT_EQ(app.inputs.composer.cursor(), std::string("pinned text").size());
    EXPECT_EQ(app.view.draft_text, "pinned text");
}

TEST(ViewModel, Names) {
    ChatApp app = live_app();
    app.identity.own_ids = {"u_old"};
    app.view.people = {Person{"u_ann", "Ann Lee", "AL", 1, Presence::Online, false, ""},
                  Person{"u_blank", " ", "", 1, Presence::Online, false, ""}};
    // Display-name overrides take precedence over a person's name; whitespace-only values on both
    // sides fall back to the id.
    app.identity.display_names = {{"u_ann", "Annie"}, {"u_blank", "  "}};
    struct Case {
        std::string id;
        std::string lookup;
        std::string shown;
    };
    // An override wins, and the blank name with a blank override looks up as the id. An own_ids
    // entry shows "You" while its lookup gives the local user's name. Unknown or blank ids show
    // "Someone" with their first four characters, and ":x", being shorter than four, is kept
    // whole.
    for (const Case& c : {Case{"u_ann", "Annie", "Annie"}, Case{"u_blank", "u_blank", "Someone (u_bl)"},
                          Case{"u_old", "Mira Chen", "You"}, Case{"agent:builder", "agent:builder", "Someone (agen)"},
                          Case{":x", ":x", "Someone (:x)"}}) {
        EXPECT_EQ(display_name_lookup(app, c.id), c.lookup) << c.id;
        EXPECT_EQ(person_display_name(app, c.id), c.shown) << c.id;
    }
}

TEST(ViewModel, ReactionToggle) {
    ChatApp app = live_app();
    app.selection.selected_channel = "c_a1";
    Message m;
    m.id = "m_1";
    m.reactions = {Reaction{"👍", {"u_ann", "u_me"}}, Reaction{"🎉", {"u_ann"}}};
    app.view.messages = {m};
    // u_me is among the first reaction's users, so toggling it removes, and the second has only
    // u_ann, so toggling it adds. The channel comes from selected_channel and the user from the
    // local identity.
    EXPECT_EQ(reaction_toggle_action(app, "m_1", "👍"),
              ChatAction(ChatAction::RemoveReaction{"c_a1", "m_1", "👍", "u_me"}));
    EXPECT_EQ(reaction_toggle_action(app, "m_1", "🎉"), ChatAction(ChatAction::AddReaction{"c_a1", "m_1", "🎉", "u_me"}));
}

TEST(ViewModel, InputFocus) {
    struct Case {
        bool renaming, editing, thread_focused, thread_open;
        bool rename, edit, thread, main;
    };
    // The inputs are renaming, editing, thread focused and thread open, and the expected focus is
    // rename, edit, thread and main. Rename outranks edit, and edit outranks the thread composer.
    // A focused thread composer counts only while a thread is open; otherwise the main composer
    // loses focus too.
    const Case cases[] = {
        {false, false, false, false, false, false, false, true},
        {false, false, true, true, false, false, true, false},
        {false, false, true, false, false, false, false, false},
        {false, true, false, true, false, true, false, false},
        {true, true, true, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        ChatApp app = live_app();
        if (c.renaming) app.selection.rename_target = MenuSubject{MenuSubject::Kind::Channel, "c_a1"};
        if (c.editing) app.selection.editing_message = "m_1";
        if (c.thread_open) app.selection.open_thread = "m_1";
        app.selection.thread_composer_focused = c.thread_focused;
        app.inputs.composer.set_text("abc");
        app.inputs.composer.set_cursor(2);
        app.inputs.composer.set_focus(true);
        sync_input_focus(app);
        EXPECT_EQ(app.inputs.rename_input.focused(), c.rename);
        EXPECT_EQ(app.inputs.edit_input.focused(), c.edit);
        EXPECT_EQ(app.inputs.thread_composer.focused(), c.thread);
        EXPECT_EQ(app.inputs.composer.focused(), c.main);
        EXPECT_EQ(app.inputs.composer.cursor(), 2u);  // a lost focus keeps the caret
    }
}

TEST(ViewModel, MentionCandidatesAndResourceContext) {
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    app.view.people = {Person{"u_me", "Mira Chen", "MC", 3, Presence::Online, false, ""},
                  Person{"agent:builder", "Builder", "B", 1, Presence::Online, true, ""}};
    app.identity.display_names = {{"u_far", "Adam"}, {"u_me", "Mira"}};
    // Candidates come from both display_names and people: u_far is listed without being a person,
    // and u_me's override "Mira" replaces "Mira Chen". They come out in the order Adam, Builder,
    // Mira, and the flag is true only for agent:builder.
    const ResourceContext context = resource_context(app);
    EXPECT_EQ(context.local_user, "u_me");
    EXPECT_EQ(context.selected_workspace, "ws_a");
    EXPECT_EQ(context.mention_candidates,
              (std::vector<MentionCandidate>{{"u_far", "Adam", false}, {"agent:builder", "Builder", true},
                                             {"u_me", "Mira", false}}));
}

}  // namespace
}  // namespace chat
