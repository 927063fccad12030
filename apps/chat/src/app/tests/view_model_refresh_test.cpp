// A refresh keeps what it read and reads again only what changed: whatever the change, the
// snapshot it leaves is the one a first refresh of the same document gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "app/chat_app.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/structure.h"

namespace chat {
namespace {

using namespace chat::testing;

// The two-byte actor repeats the given byte, so doc, peer and other write as different actors and
// their changes can be applied to one another.
automerge_doc::Document doc_of(std::uint8_t actor) {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{actor, actor};
    return automerge_doc::Document::create(std::move(options));
}

// `all_messages` is compared when `app` has read it.
void expect_as_first_refresh(const ChatApp& app, const automerge_doc::Document& doc, const std::string& step) {
    // The reference app gets only the identity and selection copied over and no view or cache, so
    // its single refresh is what a cached refresh must match.
    ChatApp fresh = live_app();
    fresh.identity.local_user = app.identity.local_user;
    fresh.identity.own_ids = app.identity.own_ids;
    fresh.selection.selected_workspace = app.selection.selected_workspace;
    fresh.selection.context_workspace = app.selection.context_workspace;
    fresh.selection.selected_channel = app.selection.selected_channel;
    fresh.selection.open_thread = app.selection.open_thread;
    refresh_view_model(fresh, doc);
    EXPECT_EQ(app.view.workspaces, fresh.view.workspaces) << step;
    EXPECT_EQ(app.view.channels, fresh.view.channels) << step;
    EXPECT_EQ(app.view.categories, fresh.view.categories) << step;
    EXPECT_EQ(app.view.people, fresh.view.people) << step;
    EXPECT_EQ(app.view.messages, fresh.view.messages) << step;
    // Before search reads it, `app` leaves `all_messages` empty, which the caller checks, so
    // comparing it then would set an empty list against a full one.
    if (app.memory.view_model_cache.all_read) {
        EXPECT_EQ(app.view.all_messages, all_messages_of(fresh, doc)) << step;
    }
    EXPECT_EQ(app.view.users, fresh.view.users) << step;
    EXPECT_EQ(app.view.voice_members, fresh.view.voice_members) << step;
    EXPECT_EQ(app.view.draft_text, fresh.view.draft_text) << step;
    EXPECT_EQ(app.view.thread_draft_text, fresh.view.thread_draft_text) << step;
    // The selection is compared as well, because a refresh may repair it, and both apps must
    // repair it alike.
    EXPECT_EQ(app.selection.selected_channel, fresh.selection.selected_channel) << step;
    EXPECT_EQ(app.selection.context_workspace, fresh.selection.context_workspace) << step;
}

// Every message gets the fixed timestamp 100, so steps differ only in author, text and parent;
// setting a parent makes the message a reply.
Message text_message(std::string_view author, std::string_view text, std::optional<std::string> parent = {}) {
    Message m;
    m.author = std::string(author);
    m.ts = 100;
    m.text = std::string(text);
    m.parent = std::move(parent);
    return m;
}

// Search reads `all_messages` on first use: never, from the first refresh on, or from a later
// one on; once read, every refresh keeps it as a fresh read gives it.
class ViewModelRefresh : public ::testing::TestWithParam<std::size_t> {};
// This is larger than the 19 steps, so no step index reaches it and search is never read.
constexpr std::size_t kSearchNeverOpened = 1000;

// One script of document edits, selection changes, a merge and a document swap. After each step
// the app is refreshed, search is read when the schedule says so, and the result is checked
// against a first refresh. messages_version must move exactly when the step marks the shown
// messages as changed.
TEST_P(ViewModelRefresh, EveryChangeGivesWhatAFirstRefreshGives) {
    const std::size_t search_opened_at = GetParam();
    automerge_doc::Document doc = doc_of(0xa1);
    automerge_doc::Document peer = doc_of(0xa2);
    automerge_doc::Document other = doc_of(0xa3);
    // The same world is seeded into `other`, so the last step swaps in a document of the same
    // structure but without these messages.
    small_world(doc);
    // Messages m_0 to m_5 alternate between u_me for even i and u_ann for odd i.
    for (int i = 0; i < 6; ++i) add_message(doc, "c_a1", "m_" + std::to_string(i), i % 2 ? "u_ann" : "u_me");
    add_message(doc, "c_b", "m_b0", "u_ann");
    ASSERT_TRUE(write_user(doc, "u_zed", "Zed", "Z", 2, Presence::Online).has_value());
    small_world(other);

    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    std::uint64_t version = 0;
    // Steps that touch only other channels, drafts, read markers, channel order, identity or
    // another workspace are marked false and must leave messages_version unchanged.
    const struct {
        const char* step;
        std::function<void()> run;
        bool messages_change;
    } steps[] = {
        {"first", [] {}, true},
        {"nothing new", [] {}, false},
        {"a message sent", [&] { (void)insert_message(doc, "c_a1", "m_new", text_message("u_me", "new")); }, true},
        {"a reaction", [&] { (void)add_reaction(doc, "c_a1", "m_2", "\xF0\x9F\x91\x8D", "u_zed"); }, true},
        {"the reaction taken back", [&] { remove_reaction(doc, "c_a1", "m_2", "\xF0\x9F\x91\x8D", "u_zed"); }, true},
        {"an edit and a reply", [&] {
             (void)edit_message_text(doc, "c_a1", "m_1", "edited", 200);
             (void)insert_message(doc, "c_a1", "m_reply", text_message("u_ann", "re", "m_1"));
         }, true},
        {"a message deleted", [&] { delete_message(doc, "c_a1", "m_3"); }, true},
        {"another channel of the workspace", [&] {
             (void)insert_message(doc, "c_av", "m_v", text_message("u_bob", "in voice"));
         }, false},
        {"another workspace", [&] { (void)insert_message(doc, "c_b", "m_b1", text_message("u_cy", "b")); }, false},
        {"read marker and draft", [&] {
             (void)mark_read(doc, "c_b", "u_me", 1);
             (void)set_draft(doc, "c_a1", "typing");
         }, false},
        {"a thread opened", [&] {
             // Opening a thread changes only the selection; its draft is written under the thread
             // key c_a1::t::m_1.
             app.selection.open_thread = "m_1";
             (void)set_draft(doc, "c_a1::t::m_1", "reply draft");
         }, false},
        {"received changes", [&] {
             // Committing first makes doc.changes() carry every pending operation to the peer.
             doc.commit();
             ASSERT_TRUE(peer.apply_changes(doc.changes()));
             // The peer inserts a bare map with only an id and an author at index 0 of c_a1's
             // list, which shifts every existing record by one. It also adds a reaction and
             // renames u_ann, all as a second actor.
             const ObjId list = *get_list(peer, *get_map(peer, ObjId::root(), "messages"), "c_a1");
             const ObjId first = *peer.insert_object(list, 0, automerge_doc::ObjType::Map);
             (void)peer.put(first, "id", std::string("m_front"));
             (void)peer.put(first, "author", std::string("u_peer"));
             (void)add_reaction(peer, "c_a1", "m_0", "\xF0\x9F\x8E\x89", "u_peer");
             (void)write_user(peer, "u_ann", "Ann Lee-Park", "AL", 1, Presence::Dnd);
             peer.commit();
             // Merging back means doc now holds operations it did not write itself.
             ASSERT_TRUE(doc.apply_changes(peer.changes()));
         }, true},
        {"another channel selected", [&] {
             // Moving to ws_b's c_b changes the shown conversation, so the version must move;
             // clearing the thread keeps the thread draft out of the comparison.
             app.selection.selected_workspace = "ws_b";
             app.selection.selected_channel = "c_b";
             app.selection.open_thread.reset();
         }, true},
        {"back", [&] {
             app.selection.selected_workspace = "ws_a";
             app.selection.selected_channel = "c_a1";
         }, true},
        {"channels reordered", [&] { reorder_channel(doc, "c_a1", true); }, false},
        {"a channel deleted", [&] { delete_channel(doc, "c_av"); }, false},
        {"another local user", [&] { app.identity.local_user = LocalUser{"u_ann", "Ann Lee", "AL", 1}; }, false},
        {"the list changed elsewhere", [&] { app.view.all_messages.clear(); app.view.messages.clear(); }, true},
        {"another document", [&] { std::swap(doc, other); }, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        step.run();
        refresh_view_model(app, doc);
        // With schedule 5, for example, steps 0 to 4 expect an empty list and every step from 5 on
        // reads it.
        if (i >= search_opened_at) {
            (void)all_messages_of(app, doc);
        } else {
            EXPECT_TRUE(app.view.all_messages.empty()) << step.step;
        }
        expect_as_first_refresh(app, doc, step.step);
        // The first step compares against the starting 0, and "first" requires a change.
        const std::uint64_t now = app.memory.view_model_cache.messages_version;
        EXPECT_EQ(now != version, step.messages_change) << step.step;
        version = now;
    }
}

// The schedules are: search never read, read from step 0, from step 5 ("an edit and a reply"), and
// from step 11 ("received changes").
INSTANTIATE_TEST_SUITE_P(SearchOpened, ViewModelRefresh, ::testing::Values(kSearchNeverOpened, 0, 5, 11));

// Two copies written alike (same actor, same objects, same change stamps) that differ only in
// what one message and one reaction say: a copy that takes the other's place is read anew.
TEST(ViewModelRefreshCopies, ACopyThatTakesAnothersPlaceIsReadAnew) {
    // Both copies run the same script with actor 0xb1, so only the fourth message's text and the
    // emoji of m_1's reaction differ.
    const auto written = [](std::string_view text, std::string_view emoji) {
        automerge_doc::Document doc = doc_of(0xb1);
        small_world(doc);
        for (int i = 0; i < 3; ++i) add_message(doc, "c_a1", "m_" + std::to_string(i), "u_ann");
        (void)insert_message(doc, "c_a1", "m_3", text_message("u_me", text));
        (void)add_reaction(doc, "c_a1", "m_1", emoji, "u_ann");
        doc.commit();
        return doc;
    };
    automerge_doc::Document first = written("one", "\xF0\x9F\x91\x8D");
    automerge_doc::Document second = written("two", "\xF0\x9F\x8E\x89");
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    refresh_view_model(app, first);
    // The second refresh sees the same ids and stamps, but it must not keep records read from the
    // first copy.
    refresh_view_model(app, second);
    expect_as_first_refresh(app, second, "the second copy");
    // The three added messages plus the inserted m_3 make four, with the inserted one last.
    ASSERT_EQ(app.view.messages.size(), 4u);
    EXPECT_EQ(app.view.messages[3].text, "two");
}

// A long channel's names are read on several threads: what they name, and which records are
// roots, come out as from one reader. Users named once only, far into the history (a reaction,
// a mention, an author), are among the people; a user named nowhere is not.
TEST(ViewModelRefreshLongChannel, NamesReadTogetherCountAsReadOneByOne) {
    automerge_doc::Document doc = doc_of(0xc1);
    small_world(doc);
    for (int u = 0; u < 10; ++u) {
        const std::string id = "u_" + std::to_string(u);
        ASSERT_TRUE(
            write_user(doc, id, "User " + std::to_string(u), "U", 1, Presence::Online).has_value());
    }
    constexpr int kMessages = 8500;
    std::uint32_t roots = 0;
    for (int i = 0; i < kMessages; ++i) {
        // Authors cycle u_0 to u_4, except message 7777, which u_6 writes.
        Message m = text_message(i == 7777 ? "u_6" : "u_" + std::to_string(i % 5), "m");
        // Every fourth message (i % 4 == 3) replies to the one before it: that is 2125 replies,
        // leaving 6375 roots.
        if (i % 4 == 3) m.parent = "m_" + std::to_string(i - 1);
        // Only the last message mentions u_9, and only m_4321 gets u_8's reaction. So u_6, u_8 and
        // u_9 are each named once, while u_5 and u_7 are named nowhere.
        if (i == kMessages - 1) m.mentions.push_back(Mention{"u_9", 0, 1, false});
        roots += m.parent ? 0 : 1;
        ASSERT_TRUE(insert_message(doc, "c_b", "m_" + std::to_string(i), m).has_value());
    }
    ASSERT_TRUE(add_reaction(doc, "c_b", "m_4321", "\xF0\x9F\x91\x8D", "u_8").has_value());

    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    // Selecting c_a1 keeps c_b from being the open conversation, so its unread count covers all of
    // its roots and none of its replies.
    app.selection.selected_channel = "c_a1";
    refresh_view_model(app, doc);
    const auto channel = std::find_if(app.view.channels.begin(), app.view.channels.end(),
                                      [](const Channel& c) { return c.id == "c_b"; });
    ASSERT_NE(channel, app.view.channels.end());
    EXPECT_EQ(channel->unread, roots);
    // Record by record, as a reader of one map at a time reads them.
    const ViewModelCache& cache = app.memory.view_model_cache;
    const auto segment = std::find_if(cache.segments.begin(), cache.segments.end(),
                                      [](const ChannelSegment& s) { return s.channel == "c_b"; });
    ASSERT_NE(segment, cache.segments.end());
    // There is one names record per message, paired with cache maps by index.
    ASSERT_EQ(segment->names.size(), static_cast<std::size_t>(kMessages));
    MessageNames one;
    for (std::size_t k = 0; k < segment->names.size(); ++k) {
        // `one` is the single-reader reference; the cached names are indexes into cache.names.ids
        // and are mapped back to ids before comparing.
        read_message_names(doc, segment->maps[k].map, one);
        const RecordNames& names = segment->names[k];
        ASSERT_EQ(names.root, !one.reply) << k;
        ASSERT_EQ(cache.names.ids[names.author], one.author) << k;
        ASSERT_EQ(names.others.size(), one.others.size()) << k;
        for (std::size_t o = 0; o < one.others.size(); ++o)
            ASSERT_EQ(cache.names.ids[names.others[o]], one.others[o]) << k;
    }

    // Opening c_b builds the people list from that channel's names.
    app.selection.selected_workspace = "ws_b";
    app.selection.selected_channel = "c_b";
    refresh_view_model(app, doc);
    std::vector<std::string> people;
    for (const Person& person : app.view.people) people.push_back(person.id);
    std::sort(people.begin(), people.end());
    // u_me is present along with every named user; u_5 and u_7, named nowhere, are absent.
    EXPECT_EQ(people, (std::vector<std::string>{"u_0", "u_1", "u_2", "u_3", "u_4", "u_6", "u_8",
                                                "u_9", "u_me"}));
    expect_as_first_refresh(app, doc, "the long channel selected");
}

}  // namespace
}  // namespace chat
