// Copies replicating over real QUIC on this machine, each with its own data directory, blob store
// and document, driven frame by frame from the test's thread as the UI thread drives them.
#include "replication/replication.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async_runtime/runtime.h"
#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/sync.h"
#include "peer_endpoint/endpoint.h"
#include "replication/memory_transport.h"
#include "replication/peers.h"
#include "replication/quic_transport.h"
#include "replication/signatures.h"
#include "replication/wire.h"

namespace replication {
namespace {

namespace fs = std::filesystem;
using automerge_doc::Document;
using automerge_doc::ObjId;
using namespace std::chrono_literals;

// mkdtemp fills in the X's of the writable pattern; the directory and everything in it are removed
// when the TempDir goes.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/replication-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// One copy: a data directory, a blob store, a document, and replication once started.
struct Copy {
    // dir is declared before data, so it is already built when data is formed from its path;
    // reordering those members would build data from an empty path.
    explicit Copy(const std::string& name) : data(dir.path / name) {
        fs::create_directories(data);
        // The blob store lives beside the data directory, not inside it.
        blobs = std::make_shared<ostra::FsBlobStore>(dir.path / (name + "-blobs"), 32u << 20,
                                                     256u << 20, 64, 128);
    }
    // Replication is reset first because its log and notice callbacks capture this and lock
    // log_mutex, and log_mutex, log and notices are declared after replication, so they would
    // otherwise be destroyed before it.
    ~Copy() { replication.reset(); }

    // The ticket comes from the data directory alone, with no port override, so it can be read
    // before start and before any peers file exists.
    std::string ticket() { return *sync_ticket_for(data, std::nullopt); }

    void trust(const std::vector<std::string>& tickets) {
        // Rewrites the whole peers file; a running copy follows the new contents without a
        // restart, as ThePeersFileIsFollowedWithoutARestart shows.
        std::ofstream peers(data / "peers");
        peers << "# copies this one replicates with\n";
        for (const std::string& t : tickets) peers << t << "\n";
    }

    // The document signs what it commits with the copy's key, as a store kept in the data
    // directory does from the start.
    void sign() {
        // The guard keeps the signer from being installed twice on one document; when doc is
        // replaced by a loaded one, signing must be cleared by hand.
        if (signing) return;
        // The key comes from the same sync-key file the copy's endpoint takes its identity from,
        // so changes are signed by the key its peers know it by.
        auto signer = peer_endpoint::KeptSigner::open(data / "sync-key");
        ASSERT_TRUE(signer) << signer.error().message;
        sign_changes(doc, *signer);
        signing = true;
    }

    void start() {
        // Signing is set up before start, so no change committed while replicating goes out
        // unsigned, which a peer refuses.
        sign();
        Options options;
        options.data_dir = data;
        // Both callbacks may run off the test's thread, so they take log_mutex, as every reader of
        // log and notices here does.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            log.push_back(line);
        };
        options.notice = [this](const std::string& text) {
            std::lock_guard lock(log_mutex);
            notices.push_back(text);
        };
        // The short retry and timeout values keep reconnects well inside the limits run_until
        // waits.
        options.first_retry = 50ms;
        options.last_retry = 400ms;
        options.hello_timeout = 3000ms;
        options.blob_timeout = blob_timeout;
        options.idle_timeout = idle_timeout;
        options.apply_slice = apply_slice;
        options.blobs = blobs;
        // With no network the copy uses replication's default transport, QUIC on this machine.
        if (network) options.transport = network->transport();
        // start returns an error, an empty pointer when no peers file exists, or a running
        // replication; these tests need the last.
        auto started = Replication::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(*started);
        replication = std::move(*started);
    }

    void frame() {
        // Frames before start do nothing, so run_until can drive copies that are not yet started.
        if (!replication) return;
        // before_frame brings received changes into doc and after_frame sends what the frame
        // committed, in the order the UI thread uses around its own work.
        replication->before_frame(doc);
        replication->after_frame(doc);
    }

    bool logged(const std::string& part) {
        std::lock_guard lock(log_mutex);
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::string log_text() {
        std::lock_guard lock(log_mutex);
        std::string all;
        for (const std::string& l : log) all += l + "\n";
        return all;
    }

    void put(const std::string& key, const std::string& value) {
        sign();
        // Each put is committed at once, so every call makes one change of its own, signed by the
        // key sign() installed.
        ASSERT_TRUE(doc.put(ObjId::root(), key, value));
        doc.commit();
    }
    // A message of `author` in the list "messages"/"c_general", with `text` and, when given, an
    // attachment record naming `blob`.
    void post(const std::string& author, const std::string& text,
              const std::optional<std::string>& blob = std::nullopt) {
        sign();
        // The map and list are made once and the list's id kept, so later posts insert into the
        // same list instead of replacing it with a new one.
        if (!general) {
            const ObjId map =
                *doc.put_object(ObjId::root(), "messages", automerge_doc::ObjType::Map);
            general = *doc.put_object(map, "c_general", automerge_doc::ObjType::List);
        }
        const ObjId& list = *general;
        // Inserting at the current length appends, so messages stay in the order they were posted.
        const ObjId message =
            *doc.insert_object(list, doc.length(list), automerge_doc::ObjType::Map);
        ASSERT_TRUE(doc.put(message, "author", author));
        ASSERT_TRUE(doc.put(message, "text", text));
        if (blob) {
            const ObjId attachment =
                *doc.put_object(message, "attachment", automerge_doc::ObjType::Map);
            ASSERT_TRUE(doc.put(attachment, "blob", *blob));
        }
        doc.commit();
    }
    std::string get(const std::string& key) const {
        auto v = doc.get(ObjId::root(), key);
        // A failed lookup or an absent key reads as empty text.
        if (!v || !*v) return "";
        // Only a string scalar counts; an object or any other scalar type also reads as empty.
        const auto* scalar = std::get_if<automerge_doc::Scalar>(&**v);
        const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
        return text ? *text : "";
    }

    TempDir dir;
    fs::path data;
    // Tests change these before start to shorten or lengthen the copy's waits.
    std::chrono::milliseconds blob_timeout = 5000ms;
    std::chrono::milliseconds idle_timeout = 30000ms;
    std::chrono::microseconds apply_slice = 8000us;
    std::shared_ptr<ostra::FsBlobStore> blobs;
    Document doc = Document::create();
    std::optional<ObjId> general;
    // Set by sign(); a test that replaces doc with a loaded document clears it so the next sign()
    // installs the signer again.
    bool signing = false;
    // Where the copy's records go: QUIC on this machine when none, else memory.
    std::shared_ptr<MemoryNetwork> network;
    std::unique_ptr<Replication> replication;
    std::mutex log_mutex;
    std::vector<std::string> log;
    std::vector<std::string> notices;
};

// Runs frames of every copy until `done` holds or `limit` passes; whether it held.
bool run_until(std::initializer_list<Copy*> copies, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 15s) {
    // Every copy gets a frame before done is checked, so a condition already true still costs one
    // frame; the 5 ms pause keeps the loop from spinning.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (Copy* copy : copies) copy->frame();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

bool connected(Copy& a, Copy& b) {
    // Only one direction is checked: whether a counts b's id among its connected peers; tests
    // check both directions separately.
    const auto peers = a.replication->connected_peers();
    return std::find(peers.begin(), peers.end(), b.replication->id()) != peers.end();
}

// Two copies that list each other, over QUIC or, given a network, in memory.
struct Pair {
    Copy a{"a"};
    Copy b{"b"};
    // Given a network, both copies share it and their records meet in memory; with none, each uses
    // QUIC.
    explicit Pair(std::shared_ptr<MemoryNetwork> network = nullptr) {
        a.network = network;
        b.network = network;
        // Tickets are taken and written before either copy starts, so each peers file already
        // lists the other when replication first reads it.
        const std::string ta = a.ticket();
        const std::string tb = b.ticket();
        a.trust({tb});
        b.trust({ta});
    }
    void start() {
        a.start();
        b.start();
    }
};

TEST(Replication, WithoutAPeersFileNothingStarts) {
    Copy lonely("lonely");
    Options options;
    options.data_dir = lonely.data;
    // options has no log, no blobs and no transport; with no peers file start must still succeed
    // and return an empty pointer.
    auto started = Replication::start(options);
    ASSERT_TRUE(started);
    EXPECT_FALSE(*started);
    // Neither the key nor the port file is made when replication does not start.
    EXPECT_FALSE(fs::exists(lonely.data / "sync-key"));
    EXPECT_FALSE(fs::exists(lonely.data / "sync-port"));
}

TEST(Replication, TicketsStayTheSameAcrossStarts) {
    Copy copy("copy");
    // Asking twice gives the same text, so the key and the port are kept rather than made again.
    const std::string ticket = copy.ticket();
    EXPECT_EQ(copy.ticket(), ticket);
    auto parsed = peer_endpoint::parse_endpoint_addr(ticket);
    ASSERT_TRUE(parsed);
    // The last address listed is a loopback address, IPv6 or IPv4.
    EXPECT_EQ(parsed->addrs.back().rfind("[::1]:", 0) == 0 ||
                  parsed->addrs.back().rfind("127.0.0.1:", 0) == 0,
              true);
    // An empty peers file still starts replication, unlike a missing one.
    copy.trust({});
    copy.start();
    // The running copy's id is the one its ticket gave, and it binds the port that ticket named,
    // so a ticket a peer kept stays valid after a restart.
    EXPECT_EQ(copy.replication->id(), parsed->id);
    auto bound = peer_endpoint::parse_endpoint_addr(copy.replication->ticket());
    ASSERT_TRUE(bound);
    EXPECT_EQ(peer_endpoint::parse_socket_addr(bound->addrs.front())->port,
              peer_endpoint::parse_socket_addr(parsed->addrs.front())->port);
}

TEST(Replication, CopiesThatListEachOtherConvergeAndKeepUp) {
    Pair pair;
    Copy& a = pair.a;
    Copy& b = pair.b;
    // Each copy has a change before start, so the first sync must carry data both ways.
    a.put("from_a", "hello");
    b.put("from_b", "hi");
    pair.start();
    ASSERT_TRUE(
        run_until({&a, &b}, [&] { return a.get("from_b") == "hi" && b.get("from_a") == "hello"; }))
        << a.log_text() << b.log_text();
    // Equal heads mean both copies hold the same set of changes, not just the two keys checked
    // above.
    ASSERT_TRUE(run_until({&a, &b}, [&] { return a.doc.heads() == b.doc.heads(); }));
    EXPECT_TRUE(connected(a, b));
    EXPECT_TRUE(connected(b, a));

    // Each later change travels at the end of the frame that made it.
    for (int i = 0; i < 5; ++i) {
        const std::string value = "v" + std::to_string(i);
        a.put("counter", value);
        // Timed from the put: the one-second bound checks that the change goes out promptly, with
        // the frame that made it.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(run_until(
            {&a, &b}, [&] { return b.get("counter") == value; }, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    ASSERT_TRUE(run_until({&a, &b}, [&] { return a.doc.heads() == b.doc.heads(); }));
    EXPECT_GT(a.replication->traffic().sync_messages_sent, 0u);
    EXPECT_GT(b.replication->traffic().sync_bytes_received, 0u);
}

TEST(Replication, ACopyStartedAgainCatchesUpWithWhatWasWrittenMeanwhile) {
    Pair pair(MemoryNetwork::create());
    Copy& a = pair.a;
    Copy& b = pair.b;
    pair.start();
    a.put("before", "1");
    ASSERT_TRUE(run_until({&a, &b}, [&] { return b.get("before") == "1"; }));

    // The saved bytes stand for a's store as it was when a stopped.
    const automerge_doc::Bytes saved = a.doc.save();
    // Only a's replication stops; b keeps running and keeps committing while a is away.
    a.replication.reset();
    for (int i = 0; i < 3; ++i) {
        b.put("while_away_" + std::to_string(i), "x");
        // b's frames find no connected peer, so these three changes wait on b until a returns.
        b.frame();
    }
    // The loaded document has no signer, so signing is cleared and the next put installs it again.
    a.doc = *Document::load(saved);
    a.signing = false;  // a store opened again signs from the start
    // A change made before the restart must also reach b, so catching up is checked in both
    // directions.
    a.put("on_return", "2");
    a.start();
    ASSERT_TRUE(run_until({&a, &b},
                          [&] {
                              return a.get("while_away_2") == "x" && b.get("on_return") == "2" &&
                                     a.doc.heads() == b.doc.heads();
                          }))
        << a.log_text() << b.log_text();
}

TEST(Replication, AnUnlistedCopyIsRefusedAndLearnsNothing) {
    Copy a("a");
    Copy stranger("stranger");
    const std::string ta = a.ticket();
    // The call makes the stranger's key and port, so it has an id and an address to dial from, yet
    // a's peers file never lists it.
    stranger.ticket();
    a.trust({});
    stranger.trust({ta});
    a.put("secret", "s");
    a.start();
    stranger.start();
    ASSERT_TRUE(run_until({&a, &stranger}, [&] {
        // a refuses the stranger by its identity, and says so in its log.
        return a.logged("which the peers file does not list");
    })) << a.log_text();
    // Long enough for a few attempts.
    run_until(
        {&a, &stranger}, [] { return false; }, 1s);
    // The stranger holds no change and received no sync bytes, so nothing of a's document reached
    // it.
    EXPECT_TRUE(stranger.doc.heads().empty());
    EXPECT_TRUE(a.replication->connected_peers().empty());
    EXPECT_TRUE(stranger.replication->connected_peers().empty());
    EXPECT_EQ(stranger.replication->traffic().sync_bytes_received, 0u);
}

// A peer of the test's own: a listed identity on an endpoint of its own, writing raw records.
struct RawPeer {
    TempDir dir;
    // The raw peer runs its endpoint on a runtime of its own, apart from the copies'.
    std::shared_ptr<async_runtime::Runtime> runtime = std::move(*async_runtime::Runtime::start(1));
    std::shared_ptr<peer_endpoint::Endpoint> endpoint;

    // Binding happens here, on IPv4 loopback, with a key kept in its own directory; the ticket
    // gives the endpoint's id and addresses, so a copy can list it as a peer.
    std::string ticket() {
        peer_endpoint::EndpointConfig config;
        config.bind_host = "127.0.0.1";
        config.identity_file = dir.path / "sync-key";
        endpoint = **runtime->block_on(peer_endpoint::Endpoint::bind(config));
        return ticket_text(PeerTicket{endpoint->addr().id, endpoint->addr().addrs});
    }
    ~RawPeer() {
        // close is awaited on the raw peer's own runtime; runtime is declared before endpoint, so
        // it is still alive when this destructor body runs.
        if (endpoint) (void)runtime->block_on(endpoint->close());
    }
};

async_runtime::Task<bool> send_then_wait_for_end(std::shared_ptr<peer_endpoint::Endpoint> endpoint,
                                                 peer_endpoint::EndpointAddr to, Bytes raw) {
    // The sync ALPN makes the copy treat this connection as replication.
    auto connection = co_await endpoint->connect(to, std::string(kSyncAlpn));
    if (!connection) co_return false;
    auto stream = co_await connection->open_uni();
    if (!stream) co_return false;
    Hello hello;
    hello.instance[0] = 7;
    // The control stream opens with the kControlStream byte and a hello record; raw then follows
    // as if it were further records.
    Bytes opening{kControlStream};
    const Bytes hello_record = encode_hello(hello);
    opening.insert(opening.end(), hello_record.begin(), hello_record.end());
    if (!co_await stream->write_all(opening) || !co_await stream->write_all(raw)) co_return false;
    // The other side's control stream, read until the connection ends.
    auto theirs = co_await connection->accept_uni();
    // No stream opened back still counts as sent; the cases only need the copy to have seen raw.
    if (!theirs) co_return true;
    std::array<std::uint8_t, 1> byte{};
    // Reading until a read fails waits for the copy to end the connection.
    while (co_await theirs->read_exact(byte)) {
    }
    co_return true;
}

// A sync message of a few hundred bytes that stands for far more rows than its size allows:
// one change of `ops` puts of one key, each over the one before, which encode as runs.
Bytes message_past_its_budget(std::size_t ops) {
    automerge_doc::Change c;
    c.actor = Bytes{0xcc};
    c.seq = 1;
    c.start_op = 1;
    for (std::size_t i = 0; i < ops; ++i) {
        automerge_doc::ChangeOp op;
        op.key = std::string("k");
        op.value = automerge_doc::Null{};
        // Ops count from start_op = 1, so the op at index i has counter i + 1 and names counter i,
        // the op just before it, as its predecessor; these regular columns encode as runs.
        if (i > 0) op.pred.push_back(automerge_doc::OpId{i, Bytes{0xcc}});
        c.ops.push_back(std::move(op));
    }
    automerge_doc::SyncMessage m;
    m.changes.push_back(automerge_doc::encode_change(c));
    return automerge_doc::encode_sync_message(m);
}

// A sync record carrying one change of a fresh document: unsigned, or signed and then altered.
Bytes sync_record_with_change(bool signed_then_altered) {
    Document d = Document::create();
    // When false no signer is installed, so the change carries no signature record.
    if (signed_then_altered) sign_changes(d, *peer_endpoint::KeptSigner::generate());
    EXPECT_TRUE(d.put(ObjId::root(), "slipped_in", std::string("x")));
    d.commit();
    automerge_doc::Change change = d.changes().back();
    // The last extra byte is the last byte of the signature, so flipping one bit leaves the record
    // well formed but the signature no longer verifies.
    if (signed_then_altered) change.extra.back() ^= 1;
    automerge_doc::SyncMessage message;
    message.changes.push_back(automerge_doc::encode_change(change));
    return encode_record(RecordType::Sync, automerge_doc::encode_sync_message(message));
}

// A sync record carrying a whole document, as a first sync does, of signed changes the last of
// which was altered after signing.
Bytes sync_record_with_document_of_one_forged_change() {
    Document d = Document::create();
    sign_changes(d, *peer_endpoint::KeptSigner::generate());
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(d.put(ObjId::root(), "k" + std::to_string(i), std::int64_t{i}));
        d.commit();
    }
    std::vector<automerge_doc::Change> changes = d.changes();
    // Only the last of forty changes is altered, so the check must go through a whole document to
    // find one bad change.
    changes.back().extra.back() ^= 1;
    Document forged = Document::create();
    // apply_changes is expected to accept the altered change, so that forged holds it and its save
    // carries it.
    EXPECT_TRUE(forged.apply_changes(std::move(changes)));
    automerge_doc::SyncMessage message;
    message.heads = forged.heads();
    // A whole saved document goes in place of single changes, as a first sync sends it.
    message.changes.push_back(forged.save());
    return encode_record(RecordType::Sync, automerge_doc::encode_sync_message(message));
}

TEST(Replication, AListedPeerSendingGarbageIsDisconnectedAndTheDocumentStaysAsItWas) {
    // 150,000 ops that encode in under 1000 bytes: a message whose decoded size far exceeds what
    // its length allows.
    const Bytes bomb = message_past_its_budget(150'000);
    ASSERT_LT(bomb.size(), 1000u);
    const struct {
        const char* name;
        Bytes raw;
        const char* logged;
        bool told;  // the user is told that a change was refused
    } cases[] = {
        {"a sync message that does not decode",
         encode_record(RecordType::Sync, Bytes{0x42, 0xff, 0xff, 0xff, 0x01}),
         "refused a message from", true},
        {"an unknown record", Bytes{9, 1, 0, 0, 0, 0}, "protocol error: unknown record type 9",
         false},
        {"a second hello", encode_hello(Hello{}), "protocol error: a second hello", false},
        {"a sync message past the budget of its size", encode_record(RecordType::Sync, bomb),
         "rows (ops, preds", true},
        {"an unsigned change", sync_record_with_change(false), "is not signed; disconnected", true},
        {"a change whose signature does not verify", sync_record_with_change(true),
         "has a signature that does not verify; disconnected", true},
        {"a whole document with one change whose signature does not verify",
         sync_record_with_document_of_one_forged_change(),
         "has a signature that does not verify; disconnected", true},
    };
    // Each case gets a fresh copy and a fresh raw peer, so one disconnection cannot affect the
    // next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Copy a("a");
        RawPeer raw;
        const std::string raw_ticket = raw.ticket();
        const std::string ta = a.ticket();
        a.trust({raw_ticket});
        a.put("kept", "as it was");
        // Heads are taken before start; after the garbage they must be exactly the same.
        const auto heads = a.doc.heads();
        a.start();
        // The raw endpoint is bound to the IPv4 loopback address.
        peer_endpoint::EndpointAddr to =
            *peer_endpoint::parse_endpoint_addr(a.replication->ticket());
        std::erase_if(to.addrs,
                      [](const std::string& addr) { return !addr.starts_with("127.0.0.1:"); });
        auto outcome = async_runtime::spawn_with_result(
            raw.runtime->executor(), send_then_wait_for_end(raw.endpoint, to, c.raw));
        // The log line shows the case reached its check; the raw task then finishing shows the
        // copy ended the connection.
        ASSERT_TRUE(run_until({&a}, [&] { return a.logged(c.logged); })) << a.log_text();
        ASSERT_TRUE(run_until({&a}, [&] { return outcome.try_recv().has_value(); }));
        EXPECT_EQ(a.doc.heads(), heads);
        EXPECT_EQ(a.get("kept"), "as it was");
        std::lock_guard lock(a.log_mutex);
        // Only a refused change notifies the user; protocol errors are logged and nothing more.
        EXPECT_EQ(a.notices.size(), c.told ? 1u : 0u);
        if (c.told) {
            // The notice names the peer by the first 12 characters of its id.
            EXPECT_EQ(a.notices[0],
                      "A change from " + raw.endpoint->addr().id.substr(0, 12) + " was refused");
        }
    }
}

TEST(Replication, BlobsThatAnotherAuthorAttachedAreFetchedFromPeersAndVerified) {
    Pair pair;
    Copy& a = pair.a;
    Copy& b = pair.b;
    // 3 << 20 bytes is 3 MiB.
    const Bytes image(3 << 20, 0x5a);
    const std::string attached = *a.blobs->put(image);
    const std::string in_text = *a.blobs->put(Bytes{1, 2, 3});
    const std::string unnamed = *a.blobs->put(Bytes{4, 5, 6});
    // Only the attachment record of a message makes a blob servable; the other two ids are held by
    // a but appear only as message text, as a plain value, or nowhere.
    a.post("u_a", "a picture", attached);
    // Naming a blob in a message's text, or as any other value, does not make it served.
    a.post("u_b", in_text);
    b.put("loose", in_text);
    pair.start();
    ASSERT_TRUE(run_until({&a, &b}, [&] { return a.doc.heads() == b.doc.heads(); }));

    // The first want starts a fetch and reports Fetching.
    EXPECT_EQ(b.replication->want_blob(attached), ostra::BlobState::Fetching);
    // Wanted on every frame, as a card that shows it is.
    ASSERT_TRUE(run_until(
        {&a, &b},
        [&] {
            (void)b.replication->want_blob(attached);
            // The want is repeated on every frame, and the loop ends once b's store holds the
            // blob.
            return b.blobs->has(attached);
        },
        60s))
        << a.log_text() << b.log_text();
    EXPECT_EQ(**b.blobs->get(attached), image);
    // Once the store holds the blob, the state moves on from Fetching to Decoding.
    EXPECT_EQ(b.replication->want_blob(attached), ostra::BlobState::Decoding);

    // Nobody has one that no copy holds.
    const std::vector<std::string> refused = {in_text, unnamed, std::string(64, 'd')};
    // Each of these starts as Fetching and must end as Unavailable once no peer serves it.
    for (const std::string& id : refused)
        EXPECT_EQ(b.replication->want_blob(id), ostra::BlobState::Fetching);
    ASSERT_TRUE(run_until({&a, &b}, [&] {
        return std::all_of(refused.begin(), refused.end(), [&](const std::string& id) {
            return b.replication->want_blob(id) == ostra::BlobState::Unavailable;
        });
    }));
    // a holds both, yet neither was sent.
    EXPECT_FALSE(b.blobs->has(in_text));
    EXPECT_FALSE(b.blobs->has(unnamed));
}

TEST(Replication, ABlobGoesOnlyToAPeerThatDidNotAttachItItself) {
    // attached_blobs and may_serve_blob are checked on a document alone, with no replication
    // running.
    Document doc = Document::create();
    const ObjId messages = *doc.put_object(ObjId::root(), "messages", automerge_doc::ObjType::Map);
    const ObjId list = *doc.put_object(messages, "c_1", automerge_doc::ObjType::List);
    const std::string by_ann(64, 'A');  // upper case: ids are compared in lower case
    const std::string by_bob(64, 'b');
    const std::string by_both(64, 'c');
    // This id appears only as message text, never as an attachment, so it must never be served.
    const std::string in_text(64, 'e');
    const auto message = [&](const std::string& author, const std::string& blob) {
        const ObjId m = *doc.insert_object(list, doc.length(list), automerge_doc::ObjType::Map);
        ASSERT_TRUE(doc.put(m, "author", author));
        ASSERT_TRUE(doc.put(m, "text", in_text));
        const ObjId attachment = *doc.put_object(m, "attachment", automerge_doc::ObjType::Map);
        ASSERT_TRUE(doc.put(attachment, "blob", blob));
    };
    message("u_ann", by_ann);
    message("u_bob", by_bob);
    message("u_ann", by_both);
    message("u_bob", by_both);
    const AttachedBlobs attached = attached_blobs(doc);

    struct Case {
        std::string blob;
        std::optional<std::string> asking;
        bool served;
    };
    // The upper-case attachment id is looked up in lower case, so this lower-case id finds it.
    const std::string ann_lower(64, 'a');
    // A blob is served when some author other than the asker attached it, and to an unknown asker
    // when anyone did: the upper-case id is refused only to its own author, by_both goes to either
    // author, and an id that was never attached goes to nobody.
    const Case cases[] = {
        {ann_lower, "u_bob", true},      {ann_lower, "u_ann", false},
        {ann_lower, std::nullopt, true}, {by_bob, "u_bob", false},
        {by_both, "u_bob", true},        {by_both, "u_ann", true},
        {in_text, std::nullopt, false},  {std::string(64, 'f'), "u_bob", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_serve_blob(attached, c.blob, c.asking), c.served)
            << c.blob.substr(0, 1) << " asked by " << c.asking.value_or("an unknown user");
    }
}

// One connection of the raw peer, past the exchange of hellos.
struct RawConnection {
    // The streams are kept with their connection so both stay open while the caller reads and
    // writes them.
    peer_endpoint::Connection connection;
    peer_endpoint::SendStream control;
    peer_endpoint::RecvStream theirs;
};

async_runtime::Task<std::optional<RawConnection>> raw_connect(
    std::shared_ptr<peer_endpoint::Endpoint> endpoint, peer_endpoint::EndpointAddr to) {
    auto connection = co_await endpoint->connect(to, std::string(kSyncAlpn));
    if (!connection) co_return std::nullopt;
    auto control = co_await connection->open_uni();
    if (!control) co_return std::nullopt;
    Hello hello;
    hello.instance[0] = 7;
    Bytes opening{kControlStream};
    const Bytes hello_record = encode_hello(hello);
    opening.insert(opening.end(), hello_record.begin(), hello_record.end());
    if (!co_await control->write_all(opening)) co_return std::nullopt;
    auto theirs = co_await connection->accept_uni();
    if (!theirs) co_return std::nullopt;
    std::array<std::uint8_t, 1> kind{};
    // The first byte on the copy's stream is its kind; it is read and dropped so that theirs
    // starts at the first record.
    if (!co_await theirs->read_exact(kind)) co_return std::nullopt;
    co_return RawConnection{std::move(*connection), std::move(*control), std::move(*theirs)};
}

// The id of the next BlobWant on the other side's control stream; none once it ends.
async_runtime::Task<std::optional<std::string>> next_want(peer_endpoint::RecvStream& theirs) {
    for (;;) {
        // Each record is a fixed header and then a body of the header's length; records of other
        // types are read and skipped.
        std::array<std::uint8_t, kRecordHeaderBytes> head{};
        if (!co_await theirs.read_exact(head)) co_return std::nullopt;
        auto header = decode_record_header(head);
        if (!header) co_return std::nullopt;
        Bytes body(header->length);
        if (!co_await theirs.read_exact(body)) co_return std::nullopt;
        if (header->type == RecordType::BlobWant) co_return std::string(body.begin(), body.end());
    }
}

// Leaves the request of the first connection unanswered and dials again, as a peer that dialled
// at the same time does: the copy keeps the newer connection and closes the first. The blob is
// served only where the copy asks for it on the second connection. Runs until the second
// connection ends; the ids the copy asked for there.
async_runtime::Task<std::vector<std::string>> serve_only_on_a_second_connection(
    std::shared_ptr<peer_endpoint::Endpoint> endpoint, peer_endpoint::EndpointAddr to, Bytes blob) {
    std::vector<std::string> asked_again;
    auto first = co_await raw_connect(endpoint, to);
    // The first connection's request is read and left unanswered, which is what loses the copy's
    // ask.
    if (!first || !co_await next_want(first->theirs)) co_return asked_again;
    // Dialling again while the first connection is still open makes the copy keep this newer one
    // and close the first.
    auto second = co_await raw_connect(endpoint, to);
    if (!second) co_return asked_again;
    while (auto id = co_await next_want(second->theirs)) {
        asked_again.push_back(*id);
        auto stream = co_await second->connection.open_uni();
        if (!stream) break;
        // A blob goes on a uni stream of its own: the kBlobStream byte, a header with id and size,
        // then the bytes; finishing the stream shows the copy where they end.
        Bytes sent{kBlobStream};
        const Bytes header = encode_blob_header(BlobHeader{*id, blob.size()});
        sent.insert(sent.end(), header.begin(), header.end());
        sent.insert(sent.end(), blob.begin(), blob.end());
        if (!co_await stream->write_all(sent)) break;
        (void)co_await stream->finish();
    }
    co_return asked_again;
}

TEST(Replication, ABlobRequestLostWithAClosedConnectionIsAskedAgainOnTheLiveOne) {
    Copy b("b");
    RawPeer raw;
    b.trust({raw.ticket()});
    (void)b.ticket();
    // Far beyond the wait below: only asking again at once gets the blob in time.
    b.blob_timeout = 600s;
    b.start();
    peer_endpoint::EndpointAddr to = *peer_endpoint::parse_endpoint_addr(b.replication->ticket());
    std::erase_if(to.addrs,
                  [](const std::string& addr) { return !addr.starts_with("127.0.0.1:"); });
    const Bytes image(1 << 20, 0x3c);
    // The raw peer serves the image under the id the store gives these bytes.
    const std::string id = ostra::blob_id_for(image);
    auto outcome = async_runtime::spawn_with_result(
        raw.runtime->executor(), serve_only_on_a_second_connection(raw.endpoint, to, image));
    // Waits until the raw peer has connected before asking for the blob.
    ASSERT_TRUE(run_until({&b}, [&] { return !b.replication->connected_peers().empty(); }))
        << b.log_text();

    // The first want goes out on the first connection, where it goes unanswered.
    EXPECT_EQ(b.replication->want_blob(id), ostra::BlobState::Fetching);
    ASSERT_TRUE(run_until(
        {&b}, [&] { return b.blobs->has(id); }, 60s))
        << b.log_text();
    EXPECT_EQ(**b.blobs->get(id), image);

    // Stopping b ends the second connection, which ends the raw task's loop and yields the ids it
    // was asked for.
    b.replication.reset();
    decltype(outcome.try_recv()) asked_again;
    // No copies are framed here; the loop only waits for the raw task's result.
    ASSERT_TRUE(run_until({}, [&] {
        asked_again = outcome.try_recv();
        return asked_again.has_value();
    }));
    ASSERT_TRUE(*asked_again);
    // Exactly one ask on the live connection: the lost request was asked again there once.
    EXPECT_EQ(**asked_again, std::vector<std::string>{id});
}

// Connects as a listed peer, sends `raw` after the hello and keeps the connection (the other
// side's keep-alives answered) until the other side ends it.
async_runtime::Task<bool> send_and_stay(std::shared_ptr<peer_endpoint::Endpoint> endpoint,
                                        peer_endpoint::EndpointAddr to, Bytes raw) {
    auto connection = co_await raw_connect(endpoint, to);
    if (!connection) co_return false;
    // raw goes right after the hello on the same control stream.
    if (!co_await connection->control.write_all(raw)) co_return false;
    std::array<std::uint8_t, 1> byte{};
    // Reading drains the copy's stream, keep-alives included, until the copy ends the connection.
    while (co_await connection->theirs.read_exact(byte)) {
    }
    co_return true;
}

// The raw peer's address as the copy's ticket gives it, on the IPv4 loopback.
peer_endpoint::EndpointAddr loopback_addr(Copy& copy) {
    peer_endpoint::EndpointAddr to =
        *peer_endpoint::parse_endpoint_addr(copy.replication->ticket());
    std::erase_if(to.addrs,
                  [](const std::string& addr) { return !addr.starts_with("127.0.0.1:"); });
    return to;
}

TEST(Replication, ARecordLeftHalfSentIsDroppedWithItsConnectionAfterTheIdleTime) {
    Copy a("a");
    RawPeer raw;
    a.trust({raw.ticket()});
    (void)a.ticket();
    a.idle_timeout = 1200ms;
    a.start();
    // A sync record announced at 8 MiB, of which 1 MiB comes; then nothing but keep-alives.
    Bytes raw_bytes = encode_record(RecordType::Sync, Bytes(8 << 20, 0x42));
    raw_bytes.resize(kRecordHeaderBytes + (1 << 20));
    auto outcome = async_runtime::spawn_with_result(
        raw.runtime->executor(), send_and_stay(raw.endpoint, loopback_addr(a), raw_bytes));
    ASSERT_TRUE(run_until({&a}, [&] { return !a.replication->connected_peers().empty(); }))
        << a.log_text();
    const auto connected_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until({&a}, [&] { return a.logged("left a record half-sent"); }))
        << a.log_text();
    // The lower bound of 1000 ms sits below the 1200 ms idle time to leave slack for the time
    // between the connection and this reading.
    EXPECT_GE(std::chrono::steady_clock::now() - connected_at, 1000ms);
    ASSERT_TRUE(run_until({&a}, [&] {
        return a.replication->connected_peers().empty() && outcome.try_recv().has_value();
    })) << a.log_text();
    // Nothing of the half-sent record was applied.
    EXPECT_TRUE(a.doc.heads().empty());
}

TEST(Replication, APeersMessagesAreAppliedASliceOfTheFrameAtATime) {
    Copy b("b");
    RawPeer raw;
    b.trust({raw.ticket()});
    (void)b.ticket();
    // No time at all: each frame applies one message, whatever this machine's speed.
    b.apply_slice = 0us;
    b.start();
    // Forty messages sent at once, one change each.
    Document sender = automerge_doc::Document::create();
    // The sender signs, since unsigned changes are refused.
    sign_changes(sender, *peer_endpoint::KeptSigner::generate());
    Bytes records;
    constexpr int kMessages = 40;
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(sender.put(ObjId::root(), "k" + std::to_string(i), std::int64_t{i}));
        automerge_doc::SyncMessage m;
        m.heads = sender.heads();
        // Each message carries the change just put, so forty messages bring forty changes.
        m.changes.push_back(sender.save_incremental());
        const Bytes record = encode_record(RecordType::Sync, automerge_doc::encode_sync_message(m));
        records.insert(records.end(), record.begin(), record.end());
    }
    auto outcome = async_runtime::spawn_with_result(
        raw.runtime->executor(), send_and_stay(raw.endpoint, loopback_addr(b), records));
    // Every message waits for the UI thread before a frame takes any.
    const auto end = std::chrono::steady_clock::now() + 15s;
    // Waits with no frames until all forty messages are read, so every one is queued before the
    // first frame.
    while (b.replication->traffic().sync_messages_received < kMessages &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(b.replication->traffic().sync_messages_received, std::uint64_t{kMessages});
    std::this_thread::sleep_for(100ms);

    std::size_t frames = 0;
    std::vector<std::size_t> counts;
    // Only before_frame runs; the loop stops once every change is in, or after ten frames per
    // message if it never gets there.
    while (b.doc.change_count() < kMessages && frames < 10 * kMessages) {
        b.replication->before_frame(b.doc);
        counts.push_back(b.doc.change_count());
        ++frames;
    }
    // With apply_slice zero each frame applies one message: one change after the first frame and
    // forty frames in all.
    EXPECT_EQ(counts.front(), 1u);
    EXPECT_EQ(frames, std::size_t{kMessages});
    EXPECT_EQ(b.doc.heads(), sender.heads());
    b.replication.reset();
    ASSERT_TRUE(run_until({}, [&] { return outcome.try_recv().has_value(); }));
}

// A listed peer sending faster than the copy applies: while the UI thread takes nothing, the
// connection reads no further than the inbound queue holds, and the peer's sending waits on the
// transport; once frames run, every message is applied.
TEST(Replication, APeerSendingFasterThanTheCopyAppliesWaitsOnTheTransport) {
    Copy b("b");
    RawPeer raw;
    b.trust({raw.ticket()});
    (void)b.ticket();
    b.start();
    Document sender = automerge_doc::Document::create();
    sign_changes(sender, *peer_endpoint::KeptSigner::generate());
    Bytes records;
    // 500 messages more than the inbound queue holds, so the queue fills and reading has to stop.
    constexpr std::size_t kMessages = kInboundCapacity + 500;
    for (std::size_t i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(sender.put(ObjId::root(), "k" + std::to_string(i % 16), std::int64_t(i)));
        automerge_doc::SyncMessage m;
        m.heads = sender.heads();
        m.changes.push_back(sender.save_incremental());
        const Bytes record = encode_record(RecordType::Sync, automerge_doc::encode_sync_message(m));
        records.insert(records.end(), record.begin(), record.end());
    }
    auto outcome = async_runtime::spawn_with_result(
        raw.runtime->executor(), send_and_stay(raw.endpoint, loopback_addr(b), records));
    // No frame: what is read settles at the queue's bound (one more waits to be handed over).
    std::uint64_t read = 0;
    // Polls every 20 ms until the received count has not moved for 300 ms.
    for (auto still_since = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - still_since < 300ms;) {
        std::this_thread::sleep_for(20ms);
        const std::uint64_t now_read = b.replication->traffic().sync_messages_received;
        if (now_read != read) still_since = std::chrono::steady_clock::now();
        read = now_read;
    }
    EXPECT_GE(read, std::uint64_t{kInboundCapacity} - 1);  // the opening event takes a place
    EXPECT_LE(read, std::uint64_t{kInboundCapacity} + 1);
    // No frame has run, so nothing is applied even though many messages were read.
    EXPECT_EQ(b.doc.change_count(), 0u);
    // Frames now drain the queue, reading resumes, and the rest of the messages arrive.
    ASSERT_TRUE(run_until({&b}, [&] { return b.doc.heads() == sender.heads(); })) << b.log_text();
    EXPECT_EQ(b.replication->traffic().sync_messages_received, std::uint64_t{kMessages});
    b.replication.reset();
    ASSERT_TRUE(run_until({}, [&] { return outcome.try_recv().has_value(); }));
}

PeerStatus status_of(Copy& copy, Copy& peer) {
    for (const PeerStatus& status : copy.replication->peer_status()) {
        if (status.id == peer.replication->id()) return status;
    }
    // last_seen of -1 marks a peer that is not in the list.
    return PeerStatus{"not listed", PeerLink::Connecting, -1};
}

TEST(Replication, ThePeersFileIsFollowedWithoutARestart) {
    Copy a("a");
    Copy b("b");
    // Both copies share one memory network.
    a.network = b.network = MemoryNetwork::create();
    const std::string ta = a.ticket();
    const std::string tb = b.ticket();
    a.trust({});
    b.trust({ta});
    a.start();
    b.start();
    // a lists nobody, so its status is empty; b lists a, which stays Connecting until it first
    // connects.
    EXPECT_TRUE(a.replication->peer_status().empty());
    EXPECT_EQ(status_of(b, a).link, PeerLink::Connecting);
    // a refuses b while its file is empty, so no connection forms within 300 ms.
    EXPECT_FALSE(run_until({&a, &b}, [&] { return connected(b, a); }, 300ms));

    // A line added is dialled at once.
    a.trust({tb});
    // Both directions connect within 5 s of the file being rewritten, with no restart.
    ASSERT_TRUE(run_until({&a, &b}, [&] { return connected(a, b) && connected(b, a); }, 5s))
        << a.log_text() << b.log_text();
    EXPECT_EQ(status_of(a, b).link, PeerLink::Connected);
    a.put("while_listed", "yes");
    ASSERT_TRUE(run_until({&a, &b}, [&] { return b.get("while_listed") == "yes"; }));

    // A line removed ends the connection at once, and the peer is let in no more.
    a.trust({});
    // Emptying a's file ends the connection on both sides within a second.
    ASSERT_TRUE(run_until({&a, &b}, [&] { return !connected(a, b) && !connected(b, a); }, 1s))
        << a.log_text() << b.log_text();
    EXPECT_TRUE(a.replication->peer_status().empty());
    a.put("after_removal", "yes");
    // a's later change does not reach b within 500 ms, since a no longer connects to b.
    EXPECT_FALSE(run_until({&a, &b}, [&] { return !b.get("after_removal").empty(); }, 500ms));
    const PeerStatus away = status_of(b, a);
    // b still lists a, so a shows as Away, with a last_seen from the time they were connected.
    EXPECT_EQ(away.link, PeerLink::Away);
    EXPECT_GT(away.last_seen, 0);
}

TEST(Replication, WithoutAConnectedPeerABlobIsUnavailable) {
    Pair pair;
    pair.a.start();
    // With no peer connected, the want reports Unavailable at once instead of Fetching.
    EXPECT_EQ(pair.a.replication->want_blob(std::string(64, 'c')), ostra::BlobState::Unavailable);
}

}  // namespace
}  // namespace replication
