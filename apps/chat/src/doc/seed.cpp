/*
 * Fills a document either with a one-user home workspace or with a fixed demo world, and rewrites
 * demo attachment locations left by an older layout. Both seeders claim the document through the
 * root "seeded" flag before writing any record. They then write users, workspaces, categories and
 * channels through the structure writers, in that order, and return the first failing status. The
 * demo world also fills a call in one voice channel and adds messages: the main conversation uses
 * fixed ids, while its thread and the welcome get fresh ids. The migration collects a bounded set
 * of attachments first and writes to them only afterwards.
 */
#include "doc/seed.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "doc/calls.h"
#include "doc/genesis.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/structure.h"
#include "model/ids.h"

namespace chat {

namespace {

// ---- the home workspace ----

constexpr std::string_view kHomeWorkspace = "ws_home";

// ---- the demo world ----

struct DemoUser {
    std::string_view id;
    std::string_view name;
    std::string_view initials;
    // Palette slot, passed unchanged to write_user.
    std::int64_t color_idx;
    Presence status;
};

// Colour slot 4 is left unused. "u_me" matches the default local user.
constexpr std::array<DemoUser, 6> kDemoUsers{{
    {"u_me", "You", "WD", 0, Presence::Online},
    {"u_vessa", "Vessa Tormel", "VT", 1, Presence::Online},
    {"u_joren", "Joren Blatt", "JB", 2, Presence::Idle},
    {"u_kilda", "Kilda Myr", "KM", 3, Presence::Online},
    {"u_tarn", "Tarn Ulloway", "TU", 5, Presence::Dnd},
    {"u_pell", "Pell Ismar", "PI", 6, Presence::Offline},
}};

// order is what read_workspaces sorts by, compared as an unsigned number.
struct DemoWorkspace {
    std::string_view id;
    std::string_view name;
    std::string_view glyph;
    std::int64_t color_idx;
    std::uint32_t order;
};

// Orders 0, 1 and 2, so sorted readers show the workspaces in array order.
constexpr std::array<DemoWorkspace, 3> kDemoWorkspaces{{
    {"ws_acme", "Acme Design", "AD", 0, 0},
    {"ws_welm", "Welm Core", "WC", 1, 1},
    {"ws_jam", "Weekend Jam", "WJ", 3, 2},
}};

struct DemoCategory {
    std::string_view id;
    std::string_view workspace;
    std::string_view name;
    std::uint32_t order;
};

// Orders restart at 0 within each workspace. The workspace fields must spell the ids of
// kDemoWorkspaces, because nothing checks them.
constexpr std::array<DemoCategory, 5> kDemoCategories{{
    {"cat_acme_main", "ws_acme", "Channels", 0},
    {"cat_acme_voice", "ws_acme", "Voice", 1},
    {"cat_welm_eng", "ws_welm", "Engineering", 0},
    {"cat_welm_voice", "ws_welm", "Voice", 1},
    {"cat_jam_main", "ws_jam", "Hangout", 0},
}};

// voice marks call channels. category names a kDemoCategories entry of the same workspace.
struct DemoChannel {
    std::string_view id;
    std::string_view workspace;
    std::string_view category;
    std::string_view name;
    std::string_view topic;
    bool voice;
    std::uint32_t order;
};

// Orders restart at 0 within each category. Voice channels carry an empty topic.
constexpr std::array<DemoChannel, 13> kDemoChannels{{
    {"c_general", "ws_acme", "cat_acme_main", "general", "Company-wide announcements", false, 0},
    {"c_crit", "ws_acme", "cat_acme_main", "design-crit", "Share work, get sharp feedback", false, 1},
    {"c_frontend", "ws_acme", "cat_acme_main", "frontend", "ui toolkit + app shells", false, 2},
    {"c_random", "ws_acme", "cat_acme_main", "random", "Off-topic & watercooler", false, 3},
    {"c_standup", "ws_acme", "cat_acme_voice", "Daily Standup", "", true, 0},
    {"c_huddle", "ws_acme", "cat_acme_voice", "Design Huddle", "", true, 1},
    {"c_kernel", "ws_welm", "cat_welm_eng", "kernel", "bootc + immutable base", false, 0},
    {"c_compositor", "ws_welm", "cat_welm_eng", "compositor", "2D clusters & sandboxing", false, 1},
    {"c_fssync", "ws_welm", "cat_welm_eng", "fs-sync", "p2p projection & hydration", false, 2},
    {"c_releases", "ws_welm", "cat_welm_eng", "releases", "ship logs", false, 3},
    {"c_warroom", "ws_welm", "cat_welm_voice", "War Room", "", true, 0},
    {"c_ideas", "ws_jam", "cat_jam_main", "ideas", "weekend hacks", false, 0},
    {"c_music", "ws_jam", "cat_jam_main", "music", "now playing", false, 1},
}};

// The call in progress (no tickets).
constexpr std::string_view kDemoCallChannel = "c_huddle";

struct DemoParticipant {
    std::string_view user;
    CallState state;
};

// Each participant is joined and then given its state. The one talking is listed first by
// read_call_participants, which puts talking participants ahead of the rest.
constexpr std::array<DemoParticipant, 3> kDemoCall{{
    {"u_vessa", {.talking = true, .muted = false, .deafened = false, .audio_only = false}},
    {"u_joren", {.talking = false, .muted = true, .deafened = false, .audio_only = false}},
    {"u_kilda", {.talking = false, .muted = false, .deafened = false, .audio_only = true}},
}};

constexpr std::string_view kCrit = "c_crit";
constexpr std::string_view kGeneral = "c_general";

constexpr std::string_view kParty = "\U0001F389";
constexpr std::string_view kHeart = "\u2764\uFE0F";
constexpr std::string_view kFire = "\U0001F525";
constexpr std::string_view kThumbsUp = "\U0001F44D";
constexpr std::string_view kRocket = "\U0001F680";
constexpr std::string_view kEyes = "\U0001F440";
constexpr std::string_view kWave = "\U0001F44B";

// The reaction owns copies of the emoji and of each user id, in the order given.
Reaction reaction(std::string_view emoji, std::initializer_list<std::string_view> users) {
    Reaction r{std::string(emoji), {}};
    for (std::string_view user : users) r.users.emplace_back(user);
    return r;
}

// The remaining fields keep their defaults; attachments, edits and a parent are set afterwards by
// the callers that need them.
Message demo_message(std::string_view author, std::int64_t ts, std::string_view text,
                     std::vector<Reaction> reactions = {}) {
    Message m;
    m.author = std::string(author);
    m.ts = ts;
    m.text = std::string(text);
    m.reactions = std::move(reactions);
    return m;
}

// The parent is stored as the message id string, which is why the parent messages use fixed ids.
Message reply(std::string_view parent, Message m) {
    m.parent = std::string(parent);
    return m;
}

// The id is written as given through insert_message instead of a generated one, so replies can
// name it as their parent.
struct FixedIdMessage {
    std::string_view id;
    Message message;
};

// The conversation of "c_crit", in list order.
std::vector<FixedIdMessage> crit_messages() {
    std::vector<FixedIdMessage> out;
    out.push_back({"m_open",
                   demo_message("u_vessa", 1782471840,
                                "Morning! Pushed the new call overlay mock \u2014 pulling tiles into a 2x2 grid reads "
                                "way calmer than the old filmstrip.",
                                {reaction(kParty, {"u_me", "u_joren"})})});

    Message frame = demo_message(
        "u_vessa", 1782471900,
        "Here's the frame \u2014 the host tile keeps the live camera, everyone else collapses to chips when "
        "they're audio-only.",
        {reaction(kHeart, {"u_me", "u_kilda", "u_joren"}), reaction(kFire, {"u_tarn"})});
    frame.attachment = ImageAttachment{"call-overlay-v3.png", "welm-demo://call-grid", 640, 360};
    out.push_back({"m_concept", std::move(frame)});

    out.push_back({"m_me1", demo_message("u_me", 1782472140,
                                         "Love it. One ask: can the 'follow the host' affordance live on the host "
                                         "tile itself instead of the controls bar?")});

    out.push_back({"m_joren",
                   demo_message("u_joren", 1782472560,
                                "+1 \u2014 and we should read every colour from the OS theme so it matches whatever "
                                "the cluster is themed to.",
                                {reaction(kThumbsUp, {"u_me", "u_vessa"})})});

    Message notes = demo_message("u_tarn", 1782473400, "Dropping the transport notes here so they don't get lost.");
    // This location does not start with kDemoScheme, so migrate_demo_attachment_paths never moves
    // it.
    notes.attachment = FileAttachment{"moq-over-p2p.md", "demo:moq-over-p2p", 18944};
    out.push_back({"m_tarn", std::move(notes)});

    Message clip = demo_message("u_kilda", 1782473760,
                                "Screen recording of the tile-promotion motion \u2014 this is the feel I'm after:",
                                {reaction(kFire, {"u_me", "u_vessa"})});
    // This location does not start with kDemoScheme either, so the migration never moves it.
    clip.attachment = VideoAttachment{"tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744};
    out.push_back({"m_clip", std::move(clip)});

    Message edited = demo_message(
        "u_kilda", 1782475140,
        "Wired the screen-share stage \u2014 whoever presents gets a big featured tile and everyone else drops to "
        "the filmstrip beneath it. Reads really cleanly.",
        {reaction(kRocket, {"u_me", "u_vessa", "u_joren", "u_tarn"}), reaction(kEyes, {"u_pell"})});
    // The history entry holds the earlier wording with an earlier timestamp than the message's own
    // ts.
    edited.edited = true;
    edited.history.push_back(
        {1782475020, "Wired up screen-share \u2014 the presenter gets a featured tile, everyone else goes to a filmstrip."});
    out.push_back({"m_kilda", std::move(edited)});

    out.push_back({"m_me2", demo_message("u_me", 1782475320,
                                         "That's the one. Starting a huddle to walk through the grid \u2014 jump in.")});
    return out;
}

// The thread under "m_concept", appended to "c_crit" after the conversation.
std::vector<Message> crit_thread() {
    std::vector<Message> out;
    // These timestamps fall among the conversation's, after m_concept's. They still sit at the end
    // of the list, because readers return list order.
    out.push_back(reply("m_concept", demo_message("u_joren", 1782472020,
                                                  "Should the chips show a mic-level ring when someone's talking?")));
    out.push_back(reply("m_concept",
                        demo_message("u_vessa", 1782472080,
                                     "Yeah \u2014 a thin accent ring that pulses. I'll spec the motion token.",
                                     {reaction(kThumbsUp, {"u_me"})})));
    out.push_back(reply("m_concept",
                        demo_message("u_me", 1782472200, "Perfect, that keeps the audio-only state legible.")));
    return out;
}

// The only message of "c_general"; it gets a fresh id when inserted.
Message general_welcome() {
    return demo_message("u_pell", 1782464400,
                        "Welcome to Acme Design on Welm \U0001F44B Channels relate to the workspace you're standing "
                        "in \u2014 switch workspaces from the rail on the left.",
                        {reaction(kWave, {"u_me", "u_vessa", "u_joren"})});
}

// Claims the document for a seeder: false when it was seeded already.
bool claim_seeding(Document& doc) {
    if (is_seeded(doc)) return false;
    (void)doc.put(ObjId::root(), "seeded", true);
    return true;
}

// ---- the older attachment layout ----

constexpr std::size_t kMigrationMaxChannels = 256;
// These caps bound one migration pass: at most 256 messages are examined in total across all
// channels, at most 32 attachments are rewritten, and locations over 256 bytes are skipped.
constexpr std::size_t kMigrationMaxMessages = 256;
constexpr std::size_t kMigrationMaxMoves = 32;
constexpr std::size_t kMigrationMaxPathBytes = 256;
constexpr std::string_view kDemoScheme = "welm-demo://";

// "blob" has no value, or holds the empty string (not some other kind of value).
bool blob_missing_or_empty(const Document& doc, const ObjId& attachment) {
    auto got = doc.get(attachment, "blob");
    if (!got || !*got) return true;
    const auto* scalar = std::get_if<automerge_doc::Scalar>(&**got);
    const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
    return text && text->empty();
}

}  // namespace

DocStatus seed_home_workspace(Document& doc, std::string_view user_id, std::string_view name,
                              std::string_view initials) {
    (void)apply_layout_genesis(doc);
    if (!claim_seeding(doc)) return {};
    if (auto ok = write_user(doc, user_id, name, initials, 0, Presence::Online); !ok) return ok;
    // The user record is looked up again because write_user returns only a status. If the lookup
    // fails, bind_user_key is not called, and its own status is ignored.
    if (auto users = get_map(doc, ObjId::root(), "users")) {
        if (auto record = get_map(doc, *users, user_id)) (void)bind_user_key(doc, *record);
    }
    if (auto ok = write_workspace(doc, kHomeWorkspace, "My Workspace", "MW", 0, 0); !ok) return ok;
    if (auto ok = write_category(doc, "cat_home_text", kHomeWorkspace, "Channels", 0); !ok) return ok;
    if (auto ok = write_category(doc, "cat_home_voice", kHomeWorkspace, "Voice", 1); !ok) return ok;
    if (auto ok = write_channel(doc, "c_general", kHomeWorkspace, "cat_home_text", "general", "", false, 0); !ok) {
        return ok;
    }
    // The last writer's status is returned as the result.
    return write_channel(doc, "c_lounge", kHomeWorkspace, "cat_home_voice", "Lounge", "", true, 0);
}

// Unlike seed_home_workspace, this does not apply layout genesis. Structure goes in before the
// call and the messages, because those refer to the channels by id.
DocStatus seed_demo_data(Document& doc) {
    if (!claim_seeding(doc)) return {};
    for (const DemoUser& u : kDemoUsers) {
        if (auto ok = write_user(doc, u.id, u.name, u.initials, u.color_idx, u.status); !ok) return ok;
    }
    for (const DemoWorkspace& w : kDemoWorkspaces) {
        if (auto ok = write_workspace(doc, w.id, w.name, w.glyph, w.color_idx, w.order); !ok) return ok;
    }
    for (const DemoCategory& c : kDemoCategories) {
        if (auto ok = write_category(doc, c.id, c.workspace, c.name, c.order); !ok) return ok;
    }
    for (const DemoChannel& c : kDemoChannels) {
        if (auto ok = write_channel(doc, c.id, c.workspace, c.category, c.name, c.topic, c.voice, c.order); !ok) {
            return ok;
        }
    }
    // join_call must come before set_call_state for the same user; either failure stops seeding.
    for (const DemoParticipant& p : kDemoCall) {
        if (auto ok = join_call(doc, kDemoCallChannel, p.user); !ok) return ok;
        if (auto ok = set_call_state(doc, kDemoCallChannel, p.user, p.state); !ok) return ok;
    }
    // The conversation is inserted with its fixed ids before the thread, so the thread's parent
    // already sits in the list when the replies follow it.
    for (const FixedIdMessage& m : crit_messages()) {
        if (auto ok = insert_message(doc, kCrit, m.id, m.message); !ok) return ok;
    }
    for (const Message& m : crit_thread()) {
        if (auto ok = insert_message_with_new_id(doc, kCrit, m); !ok) return ok;
    }
    return insert_message_with_new_id(doc, kGeneral, general_welcome());
}

// A fresh id is drawn on every call, so inserting the same message twice gives two messages.
DocStatus insert_message_with_new_id(Document& doc, std::string_view channel, const Message& message) {
    return insert_message(doc, channel, new_message_id(), message);
}

void migrate_demo_attachment_paths(Document& doc) {
    // A document without a "messages" map has nothing to migrate.
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return;
    struct Move {
        ObjId attachment;
        std::string path;
    };
    std::vector<Move> moves;
    std::size_t examined = 0;
    std::vector<std::string> channels = doc.keys(*messages);
    // The cap applies to the channel keys in the order doc.keys returns them.
    if (channels.size() > kMigrationMaxChannels) channels.resize(kMigrationMaxChannels);
    for (const std::string& channel : channels) {
        if (examined >= kMigrationMaxMessages || moves.size() >= kMigrationMaxMoves) break;
        auto list = get_list(doc, *messages, channel);
        if (!list) continue;
        const std::size_t n = doc.length(*list);
        // examined counts every element, including those that are not maps, and both caps are
        // checked again before each element.
        for (std::size_t i = 0; i < n && examined < kMigrationMaxMessages && moves.size() < kMigrationMaxMoves; ++i) {
            ++examined;
            auto msg = get_map_at(doc, *list, i);
            if (!msg) continue;
            auto attachment = get_map(doc, *msg, "attachment");
            // Only attachments whose blob is unset or an empty string are candidates.
            if (!attachment || !blob_missing_or_empty(doc, *attachment)) continue;
            std::string path = get_str(doc, *attachment, "path");
            // Only locations in the demo scheme, and no longer than the cap, are moved.
            if (path.size() > kMigrationMaxPathBytes || !path.starts_with(kDemoScheme)) continue;
            moves.push_back({std::move(*attachment), std::move(path)});
        }
    }
    // The writes happen only after the walk, so the collecting loop only reads. Each moved
    // location becomes a non-empty blob, so a later pass finds the blob set and skips that
    // attachment; the statuses of the writes are ignored.
    for (Move& move : moves) {
        (void)doc.put(move.attachment, "blob", std::move(move.path));
        (void)doc.delete_key(move.attachment, "path");
    }
}

}  // namespace chat
