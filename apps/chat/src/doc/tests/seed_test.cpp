/*
 * Tests seeding and the demo-attachment migration by comparing reads of the document with expected
 * records. seed_home_workspace and seed_demo_data each write a fixed layout of users, workspaces,
 * categories, channels, call maps and messages. The "seeded" flag limits every document to one
 * seeding. A failed object creation stops seeding with an error label, and new message ids take a
 * fixed fresh form. migrate_demo_attachment_paths moves an older "path" value into "blob" only
 * under set conditions, and caps the channels visited, messages examined and moves made per call;
 * the tests probe each cap at its edge.
 */
#include "doc/seed.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "doc/calls.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/structure.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

// Keys records by id so that comparisons ignore read order. emplace returns false for an id
// already present, so a duplicate fails the check and prints the id; the first record with that id
// is kept.
template <class Record>
std::map<std::string, Record> by_id(const std::vector<Record>& records) {
    std::map<std::string, Record> out;
    for (const Record& r : records) EXPECT_TRUE(out.emplace(r.id, r).second) << r.id;
    return out;
}

bool is_fresh_message_id(const std::string& id) {
    // regex_match must cover the whole id: "m_" followed by exactly 32 lowercase hex digits.
    // Static, so the pattern is compiled once.
    static const std::regex form("m_[0-9a-f]{32}");
    return std::regex_match(id, form);
}

// The (emoji, user) entries of a message's "reactions" list, in list order.
std::vector<std::pair<std::string, std::string>> raw_reactions(const Document& doc, std::string_view channel,
                                                               std::string_view id) {
    // Reads the stored list directly instead of through read_messages, so the check sees the
    // stored entries rather than the grouped Reaction form. It assumes the message and its
    // "reactions" list exist, since the optionals are dereferenced unchecked.
    std::vector<std::pair<std::string, std::string>> out;
    const ObjId list = *get_list(doc, *find_message(doc, channel, id), "reactions");
    for (std::size_t i = 0; i < doc.length(list); ++i) {
        const ObjId entry = *get_map_at(doc, list, i);
        out.emplace_back(get_str(doc, entry, "emoji"), get_str(doc, entry, "user"));
    }
    return out;
}

// Flattens grouped reactions into one pair per user, in group order and then user order. For
// example, {"e", {"u1", "u2"}} gives (e, u1), (e, u2).
std::vector<std::pair<std::string, std::string>> entries(const std::vector<Reaction>& reactions) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Reaction& r : reactions) {
        for (const std::string& u : r.users) out.emplace_back(r.emoji, u);
    }
    return out;
}

// An empty id marks a message whose id the seed generates; TheConversation then checks the id's
// form instead of its value.
Message msg(std::string id, std::string channel, std::string author, std::int64_t ts, std::string text,
            std::vector<Reaction> reactions = {}) {
    Message m;
    m.id = std::move(id);
    m.channel = std::move(channel);
    m.author = std::move(author);
    m.ts = ts;
    m.text = std::move(text);
    m.reactions = std::move(reactions);
    return m;
}

TEST(SeedHome, WritesTheHomeWorkspace) {
    Document doc = make_doc();
    ASSERT_TRUE(seed_home_workspace(doc, "u_1a2b", "Ada Lovelace", "AL"));
    EXPECT_TRUE(is_seeded(doc));
    // Every root map comes from the layout genesis, the others besides the seeder's.
    EXPECT_EQ(doc.keys(root()),
              (std::vector<std::string>{"categories", "channels", "drafts", "messages", "read",
                                        "seeded", "users", "voice", "workspaces"}));
    EXPECT_EQ(read_users(doc), (std::vector<Person>{{"u_1a2b", "Ada Lovelace", "AL", 0, Presence::Online, false, ""}}));
    EXPECT_EQ(read_workspaces(doc), (std::vector<Workspace>{{"ws_home", "My Workspace", "MW", 0, 0}}));
    EXPECT_EQ(read_categories(doc), (std::vector<Category>{{"cat_home_text", "ws_home", "Channels", 0, false},
                                                           {"cat_home_voice", "ws_home", "Voice", 1, false}}));
    EXPECT_EQ(read_channels(doc),
              (std::vector<Channel>{
                  {"c_general", "ws_home", "cat_home_text", "general", "", ChannelKind::Text, 0, 0, false},
                  {"c_lounge", "ws_home", "cat_home_voice", "Lounge", "", ChannelKind::Voice, 0, 0, false}}));
    // The "voice" map holds a call map per voice channel. Home seeding makes only "c_lounge", and
    // its call map is empty.
    const ObjId voice = *get_map(doc, root(), "voice");
    EXPECT_EQ(doc.keys(voice), (std::vector<std::string>{"c_lounge"}));
    EXPECT_EQ(doc.length(*get_map(doc, voice, "c_lounge")), 0u);
}

TEST(SeedDemo, PeopleWorkspacesCategoriesChannelsAndTheCall) {
    Document doc = make_doc();
    ASSERT_TRUE(seed_demo_data(doc));
    EXPECT_TRUE(is_seeded(doc));
    // Unlike the home seed, the demo seed writes no "drafts" or "read" root maps.
    EXPECT_EQ(doc.keys(root()), (std::vector<std::string>{"categories", "channels", "messages", "seeded", "users",
                                                          "voice", "workspaces"}));

    const std::vector<Person> people{
        {"u_me", "You", "WD", 0, Presence::Online, false, ""},
        {"u_vessa", "Vessa Tormel", "VT", 1, Presence::Online, false, ""},
        {"u_joren", "Joren Blatt", "JB", 2, Presence::Idle, false, ""},
        {"u_kilda", "Kilda Myr", "KM", 3, Presence::Online, false, ""},
        {"u_tarn", "Tarn Ulloway", "TU", 5, Presence::Dnd, false, ""},
        {"u_pell", "Pell Ismar", "PI", 6, Presence::Offline, false, ""},
    };
    // Compared through by_id, so the order users are read in does not matter.
    EXPECT_EQ(by_id(read_users(doc)), by_id(people));

    // Workspaces are compared in read order.
    EXPECT_EQ(read_workspaces(doc), (std::vector<Workspace>{{"ws_acme", "Acme Design", "AD", 0, 0},
                                                            {"ws_welm", "Welm Core", "WC", 1, 1},
                                                            {"ws_jam", "Weekend Jam", "WJ", 3, 2}}));

    const std::vector<Category> categories{
        {"cat_acme_main", "ws_acme", "Channels", 0, false}, {"cat_acme_voice", "ws_acme", "Voice", 1, false},
        {"cat_welm_eng", "ws_welm", "Engineering", 0, false}, {"cat_welm_voice", "ws_welm", "Voice", 1, false},
        {"cat_jam_main", "ws_jam", "Hangout", 0, false},
    };
    EXPECT_EQ(by_id(read_categories(doc)), by_id(categories));

    const auto text = ChannelKind::Text;
    const auto voice = ChannelKind::Voice;
    const std::vector<Channel> channels{
        {"c_general", "ws_acme", "cat_acme_main", "general", "Company-wide announcements", text, 0, 0, false},
        {"c_crit", "ws_acme", "cat_acme_main", "design-crit", "Share work, get sharp feedback", text, 1, 0, false},
        {"c_frontend", "ws_acme", "cat_acme_main", "frontend", "ui toolkit + app shells", text, 2, 0, false},
        {"c_random", "ws_acme", "cat_acme_main", "random", "Off-topic & watercooler", text, 3, 0, false},
        {"c_standup", "ws_acme", "cat_acme_voice", "Daily Standup", "", voice, 0, 0, false},
        {"c_huddle", "ws_acme", "cat_acme_voice", "Design Huddle", "", voice, 1, 0, false},
        {"c_kernel", "ws_welm", "cat_welm_eng", "kernel", "bootc + immutable base", text, 0, 0, false},
        {"c_compositor", "ws_welm", "cat_welm_eng", "compositor", "2D clusters & sandboxing", text, 1, 0, false},
        {"c_fssync", "ws_welm", "cat_welm_eng", "fs-sync", "p2p projection & hydration", text, 2, 0, false},
        {"c_releases", "ws_welm", "cat_welm_eng", "releases", "ship logs", text, 3, 0, false},
        {"c_warroom", "ws_welm", "cat_welm_voice", "War Room", "", voice, 0, 0, false},
        {"c_ideas", "ws_jam", "cat_jam_main", "ideas", "weekend hacks", text, 0, 0, false},
        {"c_music", "ws_jam", "cat_jam_main", "music", "now playing", text, 1, 0, false},
    };
    EXPECT_EQ(by_id(read_channels(doc)), by_id(channels));

    // Every voice channel has its call map; only the huddle has people in it, without tickets.
    const ObjId calls = *get_map(doc, root(), "voice");
    // One call map per voice channel: the three voice channels listed above and nothing else.
    EXPECT_EQ(doc.keys(calls), (std::vector<std::string>{"c_huddle", "c_standup", "c_warroom"}));
    EXPECT_EQ(read_call_participants(doc, "c_huddle"),
              (std::vector<CallParticipant>{{"u_vessa", "", true, false, false, false, false},
                                            {"u_joren", "", false, true, false, false, false},
                                            {"u_kilda", "", false, false, false, true, false}}));
    // Empty calls still have their map; only the participant list is empty.
    EXPECT_TRUE(read_call_participants(doc, "c_standup").empty());
    EXPECT_TRUE(read_call_participants(doc, "c_warroom").empty());
}

TEST(SeedDemo, TheConversation) {
    Document doc = make_doc();
    ASSERT_TRUE(seed_demo_data(doc));

    std::vector<Message> crit{
        msg("m_open", "c_crit", "u_vessa", 1782471840,
            "Morning! Pushed the new call overlay mock — pulling tiles into a 2x2 grid reads way calmer than the "
            "old filmstrip.",
            {{"🎉", {"u_me", "u_joren"}}}),
        msg("m_concept", "c_crit", "u_vessa", 1782471900,
            "Here's the frame — the host tile keeps the live camera, everyone else collapses to chips when "
            "they're audio-only.",
            {{"❤️", {"u_me", "u_kilda", "u_joren"}}, {"🔥", {"u_tarn"}}}),
        msg("m_me1", "c_crit", "u_me", 1782472140,
            "Love it. One ask: can the 'follow the host' affordance live on the host tile itself instead of the "
            "controls bar?"),
        msg("m_joren", "c_crit", "u_joren", 1782472560,
            "+1 — and we should read every colour from the OS theme so it matches whatever the cluster is themed "
            "to.",
            {{"👍", {"u_me", "u_vessa"}}}),
        msg("m_tarn", "c_crit", "u_tarn", 1782473400, "Dropping the transport notes here so they don't get lost."),
        msg("m_clip", "c_crit", "u_kilda", 1782473760,
            "Screen recording of the tile-promotion motion — this is the feel I'm after:",
            {{"🔥", {"u_me", "u_vessa"}}}),
        msg("m_kilda", "c_crit", "u_kilda", 1782475140,
            "Wired the screen-share stage — whoever presents gets a big featured tile and everyone else drops to "
            "the filmstrip beneath it. Reads really cleanly.",
            {{"🚀", {"u_me", "u_vessa", "u_joren", "u_tarn"}}, {"👀", {"u_pell"}}}),
        msg("m_me2", "c_crit", "u_me", 1782475320,
            "That's the one. Starting a huddle to walk through the grid — jump in."),
        msg("", "c_crit", "u_joren", 1782472020, "Should the chips show a mic-level ring when someone's talking?"),
        msg("", "c_crit", "u_vessa", 1782472080,
            "Yeah — a thin accent ring that pulses. I'll spec the motion token.", {{"👍", {"u_me"}}}),
        msg("", "c_crit", "u_me", 1782472200, "Perfect, that keeps the audio-only state legible."),
    };
    // Indices follow the list above: 1 is "m_concept", 4 "m_tarn", 5 "m_clip" and 6 "m_kilda",
    // which is edited and keeps one earlier text.
    crit[1].attachment = ImageAttachment{"call-overlay-v3.png", "welm-demo://call-grid", 640, 360};
    crit[4].attachment = FileAttachment{"moq-over-p2p.md", "demo:moq-over-p2p", 18944};
    crit[5].attachment = VideoAttachment{"tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744};
    crit[6].edited = true;
    crit[6].history = {{1782475020,
                        "Wired up screen-share — the presenter gets a featured tile, everyone else goes to a "
                        "filmstrip."}};
    // The last three messages (indices 8 to 10) are replies to "m_concept".
    for (std::size_t i = 8; i < crit.size(); ++i) crit[i].parent = "m_concept";

    std::vector<Message> general{msg("", "c_general", "u_pell", 1782464400,
                                     "Welcome to Acme Design on Welm 👋 Channels relate to the workspace you're "
                                     "standing in — switch workspaces from the rail on the left.",
                                     {{"👋", {"u_me", "u_vessa", "u_joren"}}})};

    std::set<std::string> fresh_ids;
    // Each expected list is compared message by message, in read order. The channel is taken from
    // its first entry.
    for (auto* expected : {&crit, &general}) {
        const std::string channel = expected->front().channel;
        std::vector<Message> read = read_messages(doc, channel);
        ASSERT_EQ(read.size(), expected->size()) << channel;
        for (std::size_t i = 0; i < read.size(); ++i) {
            Message want = (*expected)[i];
            // For generated ids, the read id must have the fresh form. It is then copied into
            // `want`, so that full equality checks everything else.
            if (want.id.empty()) {
                EXPECT_TRUE(is_fresh_message_id(read[i].id)) << read[i].id;
                fresh_ids.insert(read[i].id);
                want.id = read[i].id;
            }
            EXPECT_EQ(read[i], want) << channel << " " << i;
            // The entries are stored one per user, in the order given.
            EXPECT_EQ(raw_reactions(doc, channel, read[i].id), entries(want.reactions)) << channel << " " << i;
            // The "pinned" key is not written at all, rather than written as false.
            EXPECT_FALSE(doc.get(*find_message(doc, channel, read[i].id), "pinned")->has_value());
        }
    }
    // Three replies in "c_crit" plus the welcome in "c_general" give four generated ids, and the
    // set size shows all four differ.
    EXPECT_EQ(fresh_ids.size(), 4u);
    // Only the two channels with seeded messages get a list under "messages".
    EXPECT_EQ(doc.keys(*get_map(doc, root(), "messages")), (std::vector<std::string>{"c_crit", "c_general"}));
}

TEST(Seeding, EachDocumentIsSeededOnce) {
    // Seeded, with no workspaces: stays so.
    Document flagged = make_doc();
    put(flagged, root(), "seeded", true);
    // With the flag already true, both seeders return success but write nothing, so the heads stay
    // put and no workspace appears.
    EXPECT_FALSE(heads_moved(flagged, [&] {
        ASSERT_TRUE(seed_home_workspace(flagged, "u_1", "A", "A"));
        ASSERT_TRUE(seed_demo_data(flagged));
    }));
    EXPECT_TRUE(read_workspaces(flagged).empty());

    Document home = make_doc();
    ASSERT_TRUE(seed_home_workspace(home, "u_1", "A", "A"));
    // Once either seeder has run, the other and a repeat of the same one change nothing.
    EXPECT_FALSE(heads_moved(home, [&] { ASSERT_TRUE(seed_demo_data(home)); }));

    Document demo = make_doc();
    ASSERT_TRUE(seed_demo_data(demo));
    EXPECT_FALSE(heads_moved(demo, [&] {
        ASSERT_TRUE(seed_demo_data(demo));
        ASSERT_TRUE(seed_home_workspace(demo, "u_1", "A", "A"));
    }));

    // A document whose flag was put to false is seeded.
    Document cleared = make_doc();
    // Only a true flag blocks seeding; a false one does not.
    put(cleared, root(), "seeded", false);
    ASSERT_TRUE(seed_home_workspace(cleared, "u_1", "A", "A"));
    EXPECT_EQ(read_workspaces(cleared).size(), 1u);
}

TEST(Seeding, AFailedCreationStops) {
    Document doc = make_doc();
    // Once use_up_op_counters has run, seeding fails. The test expects the failing step's label to
    // be "put map".
    use_up_op_counters(doc);
    auto result = seed_demo_data(doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().label, "put map");
}

TEST(Seeding, NewIdsAreFresh) {
    Document doc = make_doc();
    Message m;
    m.text = "hi";
    // Works on an unseeded document: "c_1" has no list beforehand. The same Message inserted twice
    // still gets two different fresh ids.
    ASSERT_TRUE(insert_message_with_new_id(doc, "c_1", m));
    ASSERT_TRUE(insert_message_with_new_id(doc, "c_1", m));
    const auto read = read_messages(doc, "c_1");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(is_fresh_message_id(read[0].id)) << read[0].id;
    EXPECT_TRUE(is_fresh_message_id(read[1].id)) << read[1].id;
    EXPECT_NE(read[0].id, read[1].id);
}

// ---- the older attachment layout ----

// Appends a message to "messages"/<channel> whose attachment holds what `fill` puts; returns the
// attachment map.
ObjId older_message(Document& doc, std::string_view channel,
                    const std::function<void(Document&, const ObjId&)>& fill) {
    // Makes "messages" and the channel's list if absent and appends a map. The id uses the list
    // length after the append, so the first message is "m_1". The attachment is given kind "image"
    // before `fill` runs.
    const ObjId list = *ensure_list(doc, *ensure_map(doc, root(), "messages"), channel);
    const ObjId m = append_object(doc, list, ObjType::Map);
    put(doc, m, "id", std::string("m_") + std::to_string(doc.length(list)));
    const ObjId att = put_object(doc, m, "attachment", ObjType::Map);
    put(doc, att, "kind", std::string("image"));
    fill(doc, att);
    return att;
}

void demo_path(Document& doc, const ObjId& att) { put(doc, att, "path", std::string("welm-demo://call-grid")); }

bool migrated(const Document& doc, const ObjId& att) {
    return get_str(doc, att, "blob").starts_with("welm-demo://") && !doc.get(att, "path")->has_value();
}

TEST(MigrateDemoAttachmentPaths, WhichAttachmentsMove) {
    using automerge_doc::Scalar;
    const std::string demo = "welm-demo://";
    struct Case {
        const char* name;
        std::optional<Scalar> blob;
        std::optional<Scalar> path;
        bool moves;
    };
    const Case cases[] = {
        {"no blob", std::nullopt, std::string("welm-demo://call-grid"), true},
        {"empty blob", std::string(), std::string("welm-demo://shared-shot"), true},
        {"blob set", std::string("welm-demo://x"), std::string("welm-demo://call-grid"), false},
        {"blob of another kind", std::int64_t{0}, std::string("welm-demo://call-grid"), false},
        {"path of 256 bytes", std::nullopt, demo + std::string(256 - demo.size(), 'a'), true},
        {"path of 257 bytes", std::nullopt, demo + std::string(257 - demo.size(), 'a'), false},
        {"path of another scheme", std::nullopt, std::string("demo:moq-over-p2p"), false},
        {"path in capitals", std::nullopt, std::string("WELM-DEMO://call-grid"), false},
        {"path not a string", std::nullopt, std::int64_t{1}, false},
        {"no path", std::string(), std::nullopt, false},
    };
    for (const Case& c : cases) {
        Document doc = make_doc();
        const ObjId att = older_message(doc, "c_1", [&](Document& d, const ObjId& a) {
            if (c.blob) put(d, a, "blob", *c.blob);
            if (c.path) put(d, a, "path", *c.path);
        });
        // A move is seen as a change in the heads. A case that does not qualify must leave the
        // document untouched.
        const bool moved = heads_moved(doc, [&] { migrate_demo_attachment_paths(doc); });
        EXPECT_EQ(moved, c.moves) << c.name;
        if (c.moves) {
            EXPECT_TRUE(migrated(doc, att)) << c.name;
            // "blob" now holds the old "path" value, and read_messages reports it as an image with
            // no name and zero size.
            EXPECT_EQ(Scalar(get_str(doc, att, "blob")), *c.path) << c.name;
            const auto read = read_messages(doc, "c_1");
            EXPECT_EQ(read[0].attachment, (Attachment{ImageAttachment{"", get_str(doc, att, "blob"), 0, 0}}));
        }
    }
}

// Channels are visited c_a, c_b, c_c. c_a's entry is examined but does not count toward the 32
// moves, so the first call moves all 20 in c_b and the first 12 in c_c, and the second call moves
// the last 8.
TEST(MigrateDemoAttachmentPaths, MovesAtMost32InVisitOrder) {
    Document doc = make_doc();
    std::vector<ObjId> atts;
    for (int i = 0; i < 20; ++i) atts.push_back(older_message(doc, "c_b", demo_path));
    for (int i = 0; i < 20; ++i) atts.push_back(older_message(doc, "c_c", demo_path));
    older_message(doc, "c_a", [](Document&, const ObjId&) {});  // examined, does not qualify
    migrate_demo_attachment_paths(doc);
    for (std::size_t i = 0; i < atts.size(); ++i) EXPECT_EQ(migrated(doc, atts[i]), i < 32) << i;
    migrate_demo_attachment_paths(doc);
    for (std::size_t i = 0; i < atts.size(); ++i) EXPECT_TRUE(migrated(doc, atts[i])) << i;
}

TEST(MigrateDemoAttachmentPaths, ExaminesAtMost256Messages) {
    // Odd i goes to "c_a" and even i to "c_b", and both are visited before "c_c". With 255 before
    // it, the last message is the 256th examined and moves; with 256 before it, it is the 257th
    // and is not examined.
    for (const int before : {255, 256}) {
        Document doc = make_doc();
        for (int i = 0; i < before; ++i) {
            older_message(doc, i % 2 ? "c_a" : "c_b", [](Document&, const ObjId&) {});
        }
        const ObjId last = older_message(doc, "c_c", demo_path);
        migrate_demo_attachment_paths(doc);
        EXPECT_EQ(migrated(doc, last), before < 256) << before;
    }
}

TEST(MigrateDemoAttachmentPaths, VisitsAtMost256Channels) {
    for (const int before : {255, 256}) {
        Document doc = make_doc();
        const ObjId messages = put_object(doc, root(), "messages", ObjType::Map);
        for (int i = 0; i < before; ++i) {
            const std::string n = std::to_string(i);
            // Zero-padded so that the keys sort by number, e.g. 7 becomes "c_007", and every key
            // sorts before "c_zzz".
            const std::string key = "c_" + std::string(3 - n.size(), '0') + n;  // before "c_zzz"
            put(doc, messages, key, std::string("not a list"));  // visited and skipped
        }
        const ObjId last = older_message(doc, "c_zzz", demo_path);
        migrate_demo_attachment_paths(doc);
        // With 255 channels before it, "c_zzz" is the 256th visited and migrates; with 256 before
        // it, it is the 257th and is skipped.
        EXPECT_EQ(migrated(doc, last), before < 256) << before;
    }
}

TEST(MigrateDemoAttachmentPaths, NothingToDo) {
    Document empty = make_doc();
    EXPECT_FALSE(heads_moved(empty, [&] { migrate_demo_attachment_paths(empty); }));
    Document seeded = make_doc();
    ASSERT_TRUE(seed_demo_data(seeded));
    EXPECT_FALSE(heads_moved(seeded, [&] { migrate_demo_attachment_paths(seeded); }));
}

}  // namespace
}  // namespace chat
