// Three copies of the chat document replicating over real QUIC on this machine with the
// program's rules, A listing B, B listing A and C, C listing B: what C writes as itself reaches A
// through B; what C writes as A is refused by B, which disconnects C, and reaches no one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doc/authorship.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "doc/structure.h"
#include "startup/launch_config.h"
#include "replication/replication.h"
#include "replication/signatures.h"

namespace chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using replication::Replication;

// One replica of the chat document: its data directory, user id, peer ticket, signed document and
// replication. The constructor signs the document before seeding it, so the seeded workspace and
// user record are already signed with this copy's key.
struct Copy {
    Copy(const fs::path& root, const std::string& name, std::string user_id)
        : data(root / name), user(std::move(user_id)) {
        fs::create_directories(data);
        // This ticket for the data directory is what other copies write into their peers file.
        ticket = *replication::sync_ticket_for(data, std::nullopt);
        sign();
        EXPECT_TRUE(seed_home_workspace(doc, user, name, name));
        EXPECT_TRUE(update_user(doc, user, name, name, 0, Presence::Online));
        doc.commit();
    }
    // The reset comes first because log and log_mutex are declared after replication and would
    // otherwise be destroyed while the log callback could still use them.
    ~Copy() { replication.reset(); }

    // The store signs its document with the copy's key from the moment it opens it.
    void sign() {
        auto signer = peer_endpoint::KeptSigner::open(data / "sync-key");
        ASSERT_TRUE(signer) << signer.error().message;
        replication::sign_changes(doc, *signer);
    }

    // Replaces the peers file, one ticket per line; the test calls it before start.
    void trust(const std::vector<const Copy*>& peers) {
        std::ofstream file(data / "peers");
        for (const Copy* peer : peers) file << peer->ticket << "\n";
    }

    void start() {
        replication::Options options;
        options.data_dir = data;
        // The callback takes log_mutex because logged and log_text read the same vector from the
        // test thread.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            log.push_back(line);
        };
        // Short retry delays let a restarted copy reconnect well within the 20 s limit of
        // run_until.
        options.first_retry = 50ms;
        options.last_retry = 400ms;
        options.hello_timeout = 3000ms;
        options.blobs = std::make_shared<ostra::FsBlobStore>(data / "blobs", 1u << 20, 8u << 20, 16, 32);
        // These are the program's change rules, which B applies when it refuses C's forged
        // changes.
        options.rules = change_rules();
        auto started = Replication::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        // The first check is that the start succeeded; the second is that it gave a non-null
        // replication.
        ASSERT_TRUE(*started);
        replication = std::move(*started);
    }

    void frame() {
        replication->before_frame(doc);
        replication->after_frame(doc);
    }

    std::string id() const { return replication->id(); }
    bool connected_to(const Copy& other) const {
        const auto peers = replication->connected_peers();
        return std::find(peers.begin(), peers.end(), other.id()) != peers.end();
    }
    // Counts the log lines that contain part, so a caller can spot a new refusal by comparing
    // counts.
    int logged(const std::string& part) {
        std::lock_guard lock(log_mutex);
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    std::string log_text() {
        std::lock_guard lock(log_mutex);
        std::string all;
        for (const std::string& l : log) all += l + "\n";
        return all;
    }
    std::optional<Message> message(const std::string& id) const {
        for (const Message& m : read_messages(doc, "c_general"))
            if (m.id == id) return m;
        return std::nullopt;
    }

    fs::path data;
    std::string user;
    std::string ticket;
    Document doc = Document::create();
    std::unique_ptr<Replication> replication;
    std::mutex log_mutex;
    std::vector<std::string> log;
};

// Frames every copy in turn, checks done after each round and sleeps 5 ms between rounds. It
// returns false when limit passes, which lets the caller's ASSERT print the logs.
bool run_until(const std::vector<Copy*>& copies, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (Copy* copy : copies) copy->frame();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp fills in the XXXXXX part of pattern in place.
        char pattern[] = "/tmp/chat-trust-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

Message message_by(const std::string& author, const std::string& text) {
    Message m;
    m.author = author;
    m.ts = 1000;
    m.text = text;
    return m;
}

TEST(Trust, ACopyWritesAsItsOwnUserThroughAChainAndNeverAsAnother) {
    TempDir root;
    Copy a(root.path, "a", "u_a"), b(root.path, "b", "u_b"), c(root.path, "c", "u_c");
    a.trust({&b});
    b.trust({&a, &c});
    c.trust({&b});
    a.start();
    b.start();
    c.start();
    const std::vector<Copy*> all{&a, &b, &c};
    // Equal heads on all three copies mean the seeded workspaces and user records have reached
    // everyone.
    ASSERT_TRUE(run_until(all, [&] {
        return a.doc.heads() == b.doc.heads() && b.doc.heads() == c.doc.heads();
    })) << a.log_text() << b.log_text() << c.log_text();
    // Each person's record is bound to the key of the copy that made it.
    EXPECT_EQ(user_key(a.doc, "u_c"), c.id());
    EXPECT_EQ(user_key(c.doc, "u_a"), a.id());

    // C's own message reaches A through B, as C's.
    ASSERT_TRUE(insert_message(a.doc, "c_general", "m_a", message_by("u_a", "from a")));
    ASSERT_TRUE(insert_message(c.doc, "c_general", "m_c", message_by("u_c", "from c")));
    ASSERT_TRUE(run_until(all, [&] { return a.message("m_c") && c.message("m_a"); }))
        << a.log_text() << b.log_text() << c.log_text();
    EXPECT_EQ(a.message("m_c")->author, "u_c");
    // C's document after both messages have merged; every forgery starts from this state.
    const automerge_doc::Bytes before = c.doc.save();

    // Each forgery on its own: C's document as it was, then one change that writes as A.
    const struct {
        const char* name;
        std::function<void(Document&)> forge;
    } forgeries[] = {
        {"post as A",
         [](Document& d) { ASSERT_TRUE(insert_message(d, "c_general", "m_forged", message_by("u_a", "forged"))); }},
        {"edit A's message",
         [](Document& d) { ASSERT_TRUE(edit_message_text(d, "c_general", "m_a", "forged", 2000)); }},
        {"react as A",
         [](Document& d) { ASSERT_TRUE(add_reaction(d, "c_general", "m_a", "\xF0\x9F\x91\x8D", "u_a")); }},
    };
    for (const auto& forgery : forgeries) {
        SCOPED_TRACE(forgery.name);
        // The heads and the refusal count taken here judge each forgery by its own change alone.
        const auto heads_a = a.doc.heads();
        const auto heads_b = b.doc.heads();
        const int refusals = b.logged("writes as u_a");
        // C stops replicating before its document is replaced. The reloaded document is a new
        // object and must be signed again before the forged change is made. C then restarts so
        // that it offers that change to B.
        c.replication.reset();
        c.doc = *Document::load(before);
        c.sign();
        forgery.forge(c.doc);
        c.doc.commit();
        c.start();
        // Waits until B logs one more refusal than before this forgery.
        ASSERT_TRUE(run_until(all, [&] { return b.logged("writes as u_a") > refusals; }))
            << b.log_text();
        // Every refusal that B logs must be one that disconnects C.
        EXPECT_EQ(b.logged("writes as u_a, whose key it is not; disconnected"), b.logged("writes as u_a"));
        EXPECT_FALSE(b.connected_to(c));
        // The forged change has entered neither A's nor B's document.
        EXPECT_EQ(a.doc.heads(), heads_a);
        EXPECT_EQ(b.doc.heads(), heads_b);
        EXPECT_FALSE(a.message("m_forged"));
        EXPECT_EQ(a.message("m_a")->text, "from a");
        EXPECT_TRUE(a.message("m_a")->reactions.empty());
    }
}

}  // namespace
}  // namespace chat
