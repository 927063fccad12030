// The peer-to-peer media transport over real QUIC on the loopback interface: each transport, and
// each hand-driven peer, runs on its own runtime as it would in its own process.
#include "media/peer_transport.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automerge_doc/document.h"
#include "doc/calls.h"
#include "doc/readers.h"
#include "welm_testing/eventually.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using async_runtime::Runtime;
using peer_endpoint::Connection;
using peer_endpoint::Endpoint;
using peer_endpoint::EndpointConfig;
using welm_testing::eventually;

EndpointConfig loopback_config() {
    EndpointConfig config;
    config.bind_host = "127.0.0.1";
    // Generous: no test here waits for a time limit.
    config.handshake_timeout = 5000ms;
    config.idle_timeout = 10000ms;
    config.keep_alive = 500ms;
    return config;
}

std::unique_ptr<PeerMediaTransport> start_transport(MediaLinkTimes times = {}) {
    auto runtime = Runtime::start(kMediaRuntimeWorkers);
    if (!runtime) return nullptr;
    auto [sender, receiver] = async_runtime::bounded_queue<ReceivedFrame>(kIncomingFrameCapacity);
    auto transport = start_peer_media_transport(
        PeerTransportStart{std::move(*runtime), std::move(sender), std::move(receiver)},
        loopback_config(), times);
    return std::unique_ptr<PeerMediaTransport>(
        static_cast<PeerMediaTransport*>(transport.release()));
}

MediaFrame frame(std::uint64_t seq, std::string sender, MediaKind kind = MediaKind::Microphone,
                 std::size_t payload = 3) {
    MediaFrame f{.kind = kind,
                 .seq = seq,
                 .timestamp = MediaTimestamp::from_millis(seq * 20),
                 .sender = std::move(sender),
                 .payload = Bytes(payload)};
    for (std::size_t i = 0; i < payload; ++i) f.payload[i] = static_cast<std::uint8_t>(seq + i);
    return f;
}

Bytes record_of(const Bytes& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes record(4 + body.size());
    for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(body.begin(), body.end(), record.begin() + 4);
    return record;
}

Bytes record_of(const MediaFrame& f) {
    return record_of(*encode_media_frame(f));
}

// Drains until `count` frames have come or a generous limit passes.
std::vector<ReceivedFrame> drain_at_least(MediaTransport& transport, std::size_t count) {
    std::vector<ReceivedFrame> all;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        auto drained = transport.drain_frames();
        EXPECT_LE(drained.size(), MAX_DRAINED_EVENTS);
        if (drained.empty()) std::this_thread::sleep_for(2ms);
        for (auto& r : drained) all.push_back(std::move(r));
    }
    return all;
}

// A peer driven by hand through the endpoint, to put exact bytes on the wire.
struct RawPeer {
    RawPeer() {
        runtime = std::move(*Runtime::start(2));
        endpoint = **runtime->block_on(Endpoint::bind(loopback_config()));
    }
    ~RawPeer() { (void)runtime->block_on(endpoint->close()); }

    template <class T>
    T run(async_runtime::Task<T> task) {
        auto result = runtime->block_on(std::move(task));
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }

    // Connects to the transport's ticket and writes `records` on one stream, then finishes it.
    // The receiver may end the connection before the last writes, so they are not checked.
    Connection send_records(const MediaTransport& to, const std::vector<Bytes>& records) {
        auto addr = peer_endpoint::parse_endpoint_addr(*to.address());
        Connection connection = *run(endpoint->connect(*addr, std::string(kMediaAlpn)));
        auto stream = *run(connection.open_uni());
        for (const auto& r : records) (void)run(stream.write_all(r));
        (void)run(stream.finish());
        return connection;
    }

    // Waits until the other side has ended the connection.
    std::string wait_closed(Connection& connection) {
        auto next = run(connection.accept_uni());
        return next ? "still open" : next.error().message;
    }

    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<Endpoint> endpoint;
};

TEST(PeerMediaTransport, ConnectTakesOnlyAnotherEndpointsTicketOnce) {
    auto a = start_transport();
    auto b = start_transport();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->is_live());
    const std::string ticket_a = *a->address();
    ASSERT_TRUE(ticket_endpoint_id(ticket_a));
    EXPECT_EQ(ticket_endpoint_id("sim://local"), std::nullopt);

    EXPECT_FALSE(a->send_frame(frame(0, "u_a"))) << "no peer yet";
    EXPECT_FALSE(a->connect(ticket_a));
    EXPECT_FALSE(a->connect("sim://local"));
    EXPECT_FALSE(a->connect("{\"id\":\"x\",\"addrs\":[]}"));
    EXPECT_EQ(a->peer_count(), 0u);
    EXPECT_TRUE(a->connect(*b->address()));
    EXPECT_TRUE(a->connect(*b->address()));
    EXPECT_EQ(a->peer_count(), 1u);
    EXPECT_FALSE(a->send_frame(frame(1, ""))) << "a frame that does not encode";

    // A ticket naming another identity at b's address: b fails the identity check, so that
    // sender ends without a connection and its entry goes at a following send.
    auto forged = peer_endpoint::parse_endpoint_addr(*b->address());
    forged->id = std::string(64, '0');
    ASSERT_TRUE(a->connect(peer_endpoint::endpoint_addr_to_json(*forged)));
    EXPECT_EQ(a->peer_count(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (std::uint64_t seq = 2; a->peer_count() > 1 && std::chrono::steady_clock::now() < deadline;
         ++seq) {
        EXPECT_TRUE(a->send_frame(frame(seq, "u_a")));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(a->peer_count(), 1u);
    for (const auto& r : drain_at_least(*b, 1))
        EXPECT_EQ(r.endpoint_id, ticket_endpoint_id(ticket_a));

    auto [sender, receiver] = async_runtime::bounded_queue<ReceivedFrame>(1);
    std::ostringstream shown;
    shown << MediaProtocol(sender);
    EXPECT_EQ(shown.str(), "MediaProtocol");
}

// Two participants publish their tickets in the call state, read each other's and connect.
TEST(PeerMediaTransport, FramesTravelBothWaysTaggedWithTheDeliveringEndpoint) {
    auto a = start_transport();
    auto b = start_transport();
    ASSERT_TRUE(a && b);

    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0xaa, 0xaa};
    Document doc = Document::create(std::move(options));
    (void)join_call(doc, "c_voice", "u_a");
    (void)join_call(doc, "c_voice", "u_b");
    (void)set_call_ticket(doc, "c_voice", "u_a", *a->address());
    (void)set_call_ticket(doc, "c_voice", "u_b", *b->address());
    std::map<std::string, std::string> tickets;
    for (const auto& p : read_call_participants(doc, "c_voice")) tickets[p.user] = p.ticket;
    ASSERT_EQ(tickets.size(), 2u);
    for (const auto& [user, ticket] : tickets) {
        EXPECT_EQ(a->connect(ticket), user != "u_a");
        EXPECT_EQ(b->connect(ticket), user != "u_b");
    }

    const std::vector<MediaFrame> from_a = {
        frame(0, "u_a"), frame(1, "u_a", MediaKind::Camera, 300'000),
        frame(2, "u_a", MediaKind::Screen, kMaxMediaPayloadBytes),
        frame(3, "u_a", MediaKind::Microphone, 0),
        frame(4, "u_b")};  // claims to be b; the tag tells where it really came from
    for (const auto& f : from_a) ASSERT_TRUE(a->send_frame(f));
    ASSERT_TRUE(b->send_frame(frame(7, "u_b")));

    auto at_b = drain_at_least(*b, from_a.size());
    ASSERT_EQ(at_b.size(), from_a.size());
    for (std::size_t i = 0; i < at_b.size(); ++i) {
        EXPECT_TRUE(at_b[i].frame == from_a[i]) << i;
        EXPECT_EQ(at_b[i].endpoint_id, ticket_endpoint_id(tickets["u_a"])) << i;
    }
    EXPECT_NE(at_b.back().endpoint_id, ticket_endpoint_id(tickets["u_b"]));

    auto at_a = drain_at_least(*a, 1);
    ASSERT_EQ(at_a.size(), 1u);
    EXPECT_EQ(at_a[0].frame, frame(7, "u_b"));
    EXPECT_EQ(at_a[0].endpoint_id, ticket_endpoint_id(tickets["u_b"]));
    EXPECT_TRUE(a->drain_frames().empty());

    // b leaves for good: a's sender ends, the next sends find it gone and drop the entry.
    b.reset();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint64_t seq = 10;
    while (a->peer_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        (void)a->send_frame(frame(seq++, "u_a"));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(a->peer_count(), 0u);
    EXPECT_FALSE(a->send_frame(frame(seq, "u_a")));
}

TEST(PeerMediaTransport, ReceiverReadsRecordsAndSkipsWhatDoesNotDecode) {
    auto b = start_transport();
    ASSERT_TRUE(b);
    RawPeer raw;

    MediaFrame largest =
        frame(3, std::string(kMaxMediaSenderBytes, 's'), MediaKind::Screen, kMaxMediaPayloadBytes);
    ASSERT_EQ(encode_media_frame(largest)->size(), kMaxMediaRecordBytes);
    Bytes too_long = record_of(Bytes{});
    too_long[0] = static_cast<std::uint8_t>(kMaxMediaRecordBytes + 1);
    too_long[1] = static_cast<std::uint8_t>((kMaxMediaRecordBytes + 1) >> 8);
    too_long[2] = static_cast<std::uint8_t>((kMaxMediaRecordBytes + 1) >> 16);

    Connection connection =
        raw.send_records(*b, {record_of(Bytes{}), record_of(frame(1, "u_raw")),
                              record_of(Bytes{3, 0, 0, 0, 0}), record_of(frame(2, "u_raw")),
                              record_of(largest), too_long, record_of(frame(4, "u_raw"))});

    auto got = drain_at_least(*b, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].frame, frame(1, "u_raw"));
    EXPECT_EQ(got[1].frame, frame(2, "u_raw"));
    EXPECT_TRUE(got[2].frame == largest);
    for (const auto& r : got) EXPECT_EQ(r.endpoint_id, raw.endpoint->id());

    // The oversized length ended the receiver and with it the connection; the frame after it
    // was never read.
    EXPECT_EQ(raw.wait_closed(connection), "connection closed by peer");
    EXPECT_TRUE(b->drain_frames().empty());
}

TEST(PeerMediaTransport, AFullIncomingQueueDropsFramesAndTheReceiverReadsOn) {
    auto b = start_transport();
    ASSERT_TRUE(b);
    RawPeer raw;
    std::vector<Bytes> records;
    for (std::uint64_t seq = 0; seq < 130; ++seq) records.push_back(record_of(frame(seq, "u_raw")));
    Connection connection = raw.send_records(*b, records);
    // The receiver reached the stream's end past the full queue, so it ended and closed.
    EXPECT_EQ(raw.wait_closed(connection), "connection closed by peer");

    std::vector<std::uint64_t> seqs;
    for (std::size_t expected : {64u, 64u, 0u}) {
        auto drained = b->drain_frames();
        EXPECT_EQ(drained.size(), expected);
        for (const auto& r : drained) seqs.push_back(r.frame.seq);
    }
    ASSERT_EQ(seqs.size(), 128u);
    for (std::uint64_t i = 0; i < 128; ++i) EXPECT_EQ(seqs[i], i);
}

// A sending participant has one stream to write its records into; it cannot open another next
// to it, to fill our memory with bytes nobody reads.
TEST(PeerMediaTransport, ASenderGetsOneStreamAndNoMore) {
    auto b = start_transport();
    ASSERT_TRUE(b);
    RawPeer raw;
    auto addr = peer_endpoint::parse_endpoint_addr(*b->address());
    Connection connection = *raw.run(raw.endpoint->connect(*addr, std::string(kMediaAlpn)));
    auto records = *raw.run(connection.open_uni());
    ASSERT_TRUE(raw.run(records.write_all(record_of(frame(1, "u_raw")))));
    auto extra = async_runtime::spawn_with_result(raw.runtime->executor(), connection.open_uni());

    auto got = drain_at_least(*b, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, frame(1, "u_raw"));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(extra.try_recv().has_value()) << "no credit for a second stream";
    ASSERT_TRUE(raw.run(records.write_all(record_of(frame(2, "u_raw")))));
    EXPECT_EQ(drain_at_least(*b, 1).size(), 1u);
}

// A connection that carries nothing is closed, but a sender with nothing to say keeps its own
// open with empty records.
TEST(PeerMediaTransport, QuietConnectionsCloseUnlessTheSenderKeepsThemAlive) {
    using namespace std::chrono_literals;
    const MediaLinkTimes times{.heartbeat = 100ms, .receive_idle = 500ms};
    auto a = start_transport(times);
    auto b = start_transport(times);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->connect(*b->address()));
    ASSERT_TRUE(a->send_frame(frame(0, "u_a")));
    ASSERT_EQ(drain_at_least(*b, 1).size(), 1u);

    RawPeer raw;
    auto addr = peer_endpoint::parse_endpoint_addr(*b->address());
    Connection silent = *raw.run(raw.endpoint->connect(*addr, std::string(kMediaAlpn)));
    EXPECT_EQ(raw.wait_closed(silent), "connection closed by peer");

    // a said nothing for longer than b waits, and is still heard on the same connection.
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(a->send_frame(frame(1, "u_a")));
    auto got = drain_at_least(*b, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, frame(1, "u_a"));
    EXPECT_EQ(a->peer_count(), 1u);
    EXPECT_EQ(raw.runtime->block_on(b->endpoint()->stats())->incoming_connections, 1u);
}

// The heap in use, small blocks and mapped ones together.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A length prefix announcing the largest frame, and then a trickle: the receivers hold what
// arrived, not what was announced.
TEST(PeerMediaTransport, AnnouncedLengthsCostNothingUntilTheirBytesArrive) {
    constexpr int kConnections = 8;
    auto b = start_transport();
    ASSERT_TRUE(b);
    const std::size_t before = heap_in_use();

    RawPeer raw;
    auto addr = peer_endpoint::parse_endpoint_addr(*b->address());
    std::vector<Connection> connections;
    std::vector<peer_endpoint::SendStream> streams;
    Bytes announcing = record_of(Bytes(10, 7));
    const std::uint32_t announced = kMaxMediaRecordBytes;
    for (int i = 0; i < 4; ++i) announcing[i] = static_cast<std::uint8_t>(announced >> (8 * i));
    for (int i = 0; i < kConnections; ++i) {
        connections.push_back(*raw.run(raw.endpoint->connect(*addr, std::string(kMediaAlpn))));
        streams.push_back(*raw.run(connections.back().open_uni()));
        ASSERT_TRUE(raw.run(streams.back().write_all(announcing)));
    }
    // Every receiver has taken what was sent out of the endpoint's buffers.
    ASSERT_TRUE(eventually([&] {
        auto stats = *raw.runtime->block_on(b->endpoint()->stats());
        return stats.incoming_connections == kConnections && stats.buffered_bytes == 0;
    }));
    const std::size_t grown = heap_in_use() - std::min(heap_in_use(), before);
    EXPECT_LT(grown, std::size_t{kMaxMediaRecordBytes})
        << "announced: " << kConnections << " x " << kMaxMediaRecordBytes;
}

// A remote participant that takes one frame per connection and then hangs up.
class OneFrameThenHangUp final : public peer_endpoint::ProtocolHandler {
  public:
    explicit OneFrameThenHangUp(async_runtime::Sender<std::string> seen) : seen_(std::move(seen)) {}
    async_runtime::Task<peer_endpoint::Result<void>> accept(Connection connection) override {
        auto stream = co_await connection.accept_uni();
        if (!stream) co_return welm::unexpected(stream.error());
        std::array<std::uint8_t, 4> prefix{};
        (void)co_await stream->read_exact(prefix);
        seen_.try_send(std::string(connection.remote_id()));
        co_return peer_endpoint::Result<void>();
    }

  private:
    async_runtime::Sender<std::string> seen_;
};

TEST(PeerMediaTransport, ASenderThatEndedIsRemovedAndTheNextConnectStartsAfresh) {
    auto a = start_transport();
    ASSERT_TRUE(a);
    RawPeer remote;
    auto [seen_sender, seen] = async_runtime::bounded_queue<std::string>(8);
    auto router =
        peer_endpoint::Router::builder(remote.endpoint)
            .accept(std::string(kMediaAlpn), std::make_shared<OneFrameThenHangUp>(seen_sender))
            .spawn();
    const std::string ticket = peer_endpoint::endpoint_addr_to_json(remote.endpoint->addr());

    ASSERT_TRUE(a->connect(ticket));
    ASSERT_TRUE(a->send_frame(frame(0, "u_a")));
    EXPECT_EQ(remote.run(seen.recv()), ticket_endpoint_id(*a->address()));

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint64_t seq = 1;
    while (a->peer_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        (void)a->send_frame(frame(seq++, "u_a"));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(a->peer_count(), 0u);

    ASSERT_TRUE(a->connect(ticket));
    ASSERT_TRUE(a->send_frame(frame(seq, "u_a")));
    EXPECT_EQ(remote.run(seen.recv()), ticket_endpoint_id(*a->address())) << "a second connection";
}

}  // namespace
}  // namespace chat
