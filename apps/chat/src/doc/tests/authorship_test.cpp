/*
 * Tests an author judge built from a document's user records. The judge accepts or refuses each
 * signed change by whether the signing key is bound to the user the change writes as. Helpers
 * build copies with a fixed actor and clock, and a signer that returns an empty signature but
 * names its key. Another helper collects only the changes an action adds on top of a shared saved
 * state. One test runs a table of actions under different keys and matches the refusal text; the
 * other checks that a user record takes its writer's key once and that an unsigned document binds
 * none.
 */
#include "doc/authorship.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doc/calls.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "doc/structure.h"

namespace chat {
namespace {

using automerge_doc::Bytes;
using automerge_doc::Change;

// Each key is 32 bytes, and user records hold it as 64 hex characters, which is why kKeyA appears
// as sixty-four 'a's in the asserts below.
const Bytes kKeyA(32, 0xaa);
const Bytes kKeyC(32, 0xcc);
const Bytes kKeyStranger(32, 0x77);

// A copy's document: it signs (with nothing) and names its key, as a replicating copy does.
Document copy_of(const Bytes& saved, const Bytes& key, std::uint8_t actor) {
    // The two-byte actor keeps each copy's changes apart from other copies', and the fixed clock
    // makes change times the same on every run.
    automerge_doc::Options options;
    options.actor = Bytes{actor, actor};
    options.clock_seconds = [] { return std::int64_t{7}; };
    // An empty `saved` starts a fresh document; anything else is loaded with the same actor and
    // clock options.
    Document doc = saved.empty() ? Document::create(options) : *Document::load(saved, options);
    // The signer yields an empty signature for any bytes, so what matters here is the key
    // registered beside it, which is what user records get bound to.
    doc.set_change_signer([](std::span<const std::uint8_t>) { return Bytes{}; }, key);
    return doc;
}

// Every test message carries timestamp 100, so cases differ only in author and text.
Message message_by(const std::string& author, const std::string& text) {
    Message m;
    m.author = author;
    m.ts = 100;
    m.text = text;
    return m;
}

// A's home workspace with one message of A's, and C's user record, as B holds them.
Bytes shared_document() {
    // A writes first: the seed creates the home workspace and user u_a, which the first test shows
    // bound to kKeyA.
    Document a = copy_of({}, kKeyA, 0x0a);
    EXPECT_TRUE(seed_home_workspace(a, "u_a", "Ada", "A"));
    EXPECT_TRUE(insert_message(a, "c_general", "m_a", message_by("u_a", "hello from a")));
    // A reaction of A's own, so a later case has one for C to try to take back.
    EXPECT_TRUE(add_reaction(a, "c_general", "m_a", "\xF0\x9F\x91\x8D", "u_a"));
    a.commit();
    // C loads A's state under its own key and actor, and its update_user adds u_c bound to kKeyC;
    // that save is what every case starts from.
    Document c = copy_of(a.save(), kKeyC, 0x0c);
    EXPECT_TRUE(update_user(c, "u_c", "Cy", "C", 1, Presence::Online));
    return c.save();
}

// The changes that `act` makes on a copy of `saved` whose key is `key`, each committed apart.
std::vector<Change> changes_of(const Bytes& saved, const Bytes& key,
                               const std::function<void(Document&)>& act) {
    // Actor 0x0d differs from A's and C's, so the action's changes are told apart from the loaded
    // history.
    Document doc = copy_of(saved, key, 0x0d);
    // Counting first lets the slice drop the loaded history: with 3 changes loaded and 2 new,
    // elements 3 and 4 are returned.
    const std::size_t before = doc.change_count();
    act(doc);
    // Commits whatever the action left pending, so its last writes also form a change.
    doc.commit();
    std::vector<Change> all = doc.changes();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

TEST(AuthorJudge, TakesWritesAsAUserOnlyFromTheKeyBoundToThatUser) {
    const Bytes shared = shared_document();
    // The judge sees the state as a third copy holds it, loaded without a signer, so its bindings
    // are exactly what A and C wrote.
    Document judged_against = *Document::load(shared);
    ASSERT_EQ(user_key(judged_against, "u_a"), std::string(64, 'a'));
    ASSERT_EQ(user_key(judged_against, "u_c"), std::string(64, 'c'));

    // `key` refers to one of the file-scope keys, which outlive the array.
    struct Case {
        const char* name;
        const Bytes& key;
        std::function<void(Document&)> act;
        const char* refusal;  // part of the reason; null: taken
    };
    // Builds an action that inserts m_new as `author`; an ASSERT failure inside returns only from
    // that lambda.
    const auto post = [](const char* author) {
        return [author](Document& d) {
            ASSERT_TRUE(insert_message(d, "c_general", "m_new", message_by(author, "hi")));
        };
    };
    // Writes inside A's message are refused only when they act as u_a: pinning it by C is taken,
    // while editing, deleting, or reacting as A is refused.
    const Case cases[] = {
        {"C posts as C", kKeyC, post("u_c"), nullptr},
        {"C posts as A", kKeyC, post("u_a"), "writes as u_a"},
        {"A edits A's message", kKeyA,
         [](Document& d) { ASSERT_TRUE(edit_message_text(d, "c_general", "m_a", "edited", 200)); },
         nullptr},
        {"C edits A's message", kKeyC,
         [](Document& d) { ASSERT_TRUE(edit_message_text(d, "c_general", "m_a", "forged", 200)); },
         "writes as u_a"},
        {"C deletes A's message", kKeyC, [](Document& d) { delete_message(d, "c_general", "m_a"); },
         "writes as u_a"},
        {"C reacts to A's message as C", kKeyC,
         [](Document& d) { ASSERT_TRUE(add_reaction(d, "c_general", "m_a", "\xF0\x9F\x8E\x89", "u_c")); }, nullptr},
        {"C reacts as A", kKeyC,
         [](Document& d) { ASSERT_TRUE(add_reaction(d, "c_general", "m_a", "\xF0\x9F\x8E\x89", "u_a")); },
         "writes as u_a"},
        {"C takes back A's reaction", kKeyC,
         [](Document& d) { remove_reaction(d, "c_general", "m_a", "\xF0\x9F\x91\x8D", "u_a"); },
         "writes as u_a"},
        {"C marks a channel read for A", kKeyC,
         [](Document& d) { ASSERT_TRUE(mark_read(d, "c_general", "u_a", 5)); }, "writes as u_a"},
        {"C joins a call as A", kKeyC,
         [](Document& d) { ASSERT_TRUE(join_call(d, "c_lounge", "u_a")); }, "writes as u_a"},
        {"C renames A", kKeyC,
         [](Document& d) { ASSERT_TRUE(update_user(d, "u_a", "Not Ada", "N", 0, Presence::Online)); },
         "writes as u_a"},
        {"C binds A's record to its own key", kKeyC,
         [](Document& d) {
             // Reaches A's record through the raw "users" map and writes its key field directly,
             // not through the user writer.
             auto record = *get_map(d, *get_map(d, ObjId::root(), "users"), "u_a");
             // Sixty-four 'c's is kKeyC in hex, so this tries to rebind A to C's key, and the
             // refusal names the key change.
             ASSERT_TRUE(d.put(record, "key", std::string(64, 'c')));
         },
         "changes the key of u_a"},
        {"C pins A's message", kKeyC,
         [](Document& d) { set_pinned(d, "c_general", "m_a", true); }, nullptr},
        {"C, a member, adds a channel", kKeyC,
         [](Document& d) { ASSERT_TRUE(create_channel(d, "c_new", "ws_home", "cat_home_text", "new", ChannelKind::Text)); },
         nullptr},
        {"a key bound to no one adds a channel", kKeyStranger,
         [](Document& d) { ASSERT_TRUE(create_channel(d, "c_new", "ws_home", "cat_home_text", "new", ChannelKind::Text)); },
         "is not a member's"},
        {"a newcomer binds its record, then posts", kKeyStranger,
         [](Document& d) {
             // The stranger's key is bound to no user, so it first writes its own record, which
             // binds u_new to the signing key.
             ASSERT_TRUE(update_user(d, "u_new", "New", "N", 2, Presence::Online));
             // Committing here puts the binding in its own change ahead of the post, and the same
             // judge must take both in that order.
             d.commit();
             ASSERT_TRUE(insert_message(d, "c_general", "m_new", message_by("u_new", "hello")));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes on its own fresh copy of `shared`, so no case sees another's writes.
        const std::vector<Change> changes = changes_of(shared, c.key, c.act);
        ASSERT_FALSE(changes.empty());
        // A new judge per case, fed the case's changes in order, stops at the first refusal.
        const AuthorJudge judge = author_judge(judged_against);
        std::optional<std::string> refused;
        for (const Change& change : changes) {
            refused = judge(change, c.key);
            if (refused) break;
        }
        if (c.refusal) {
            ASSERT_TRUE(refused);
            // Only part of the reason is matched, e.g. "writes as u_a", and the full text is
            // printed on failure.
            EXPECT_NE(refused->find(c.refusal), std::string::npos) << *refused;
        } else {
            // The streamed *refused is evaluated only on failure, that is, only when refused holds
            // a value.
            EXPECT_FALSE(refused) << *refused;
        }
    }
}

TEST(AuthorJudge, AUserRecordIsBoundOnceToTheKeyOfTheCopyThatWritesIt) {
    Document a = copy_of({}, kKeyA, 0x0a);
    ASSERT_TRUE(seed_home_workspace(a, "u_a", "Ada", "A"));
    // Written after the seed, so the record is written by A's signing copy.
    ASSERT_TRUE(update_user(a, "u_a", "Ada", "A", 0, Presence::Online));
    std::vector<Person> people = read_users(a);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].key, std::string(64, 'a'));
    // Another copy's writes keep the binding.
    Document other = copy_of(a.save(), kKeyC, 0x0c);
    // C's copy cannot rebind an existing record: bind_user_key returns false and the key stays
    // A's.
    EXPECT_FALSE(bind_user_key(other, *get_map(other, *get_map(other, ObjId::root(), "users"), "u_a")));
    EXPECT_EQ(user_key(other, "u_a"), std::string(64, 'a'));
    // A document that does not sign binds nothing.
    Document plain = Document::create();
    ASSERT_TRUE(update_user(plain, "u_p", "P", "P", 0, Presence::Online));
    EXPECT_EQ(user_key(plain, "u_p"), "");
}

}  // namespace
}  // namespace chat
