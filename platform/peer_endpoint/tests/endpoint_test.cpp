// Real QUIC between endpoints on the loopback interface, in one process.
#include "peer_endpoint/endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async_runtime/queue.h"
#include "async_runtime/runtime.h"
#include "welm_testing/eventually.h"

namespace peer_endpoint {
namespace {

using namespace std::chrono_literals;
using async_runtime::Runtime;
using welm_testing::eventually;

// The protocol every Peer accepts by default; a connect with it ends in that peer's accepted
// queue.
constexpr char kAlpn[] = "test-proto/1";

// Generous limits, so that a loaded machine does not fail a test that waits for neither.
EndpointConfig loopback_config(std::chrono::milliseconds handshake = 5000ms,
                               std::chrono::milliseconds idle = 10000ms,
                               std::string host = "127.0.0.1") {
    EndpointConfig config;
    config.bind_host = std::move(host);
    config.handshake_timeout = handshake;
    config.idle_timeout = idle;
    // Keep-alive at 300 ms, well under every idle limit these tests use, down to 1500 ms.
    config.keep_alive = 300ms;
    return config;
}

// Hands every accepted connection to the test.
class Collect final : public ProtocolHandler {
  public:
    explicit Collect(async_runtime::Sender<Connection> out) : out_(std::move(out)) {}
    // try_send does not wait, so the handler returns at once; the queue it feeds holds 16
    // connections.
    Task<Result<void>> accept(Connection connection) override {
        out_.try_send(std::move(connection));
        co_return Result<void>();
    }

  private:
    async_runtime::Sender<Connection> out_;
};

// One endpoint on its own runtime, accepting kAlpn (and any further protocols given) into a
// queue, like one process of a call.
struct Peer {
    // Dereferences each result straight away: block_on's outer result is the runtime's, the inner
    // one bind's. Every protocol's Collect shares the one sender, so all accepted connections
    // arrive in a single queue.
    explicit Peer(EndpointConfig config = loopback_config(),
                  std::vector<std::pair<std::string, ProtocolLimits>> more = {}) {
        runtime = std::move(*Runtime::start(2));
        endpoint = **runtime->block_on(Endpoint::bind(std::move(config)));
        auto [sender, receiver] = async_runtime::bounded_queue<Connection>(16);
        accepted = std::move(receiver);
        auto builder = Router::builder(endpoint);
        builder.accept(kAlpn, std::make_shared<Collect>(sender));
        for (auto& [alpn, limits] : more)
            builder.accept(alpn, std::make_shared<Collect>(sender), limits);
        router = builder.spawn();
    }
    ~Peer() {
        // The endpoint is closed on its own runtime before that runtime is released.
        if (runtime) (void)runtime->block_on(endpoint->close());
    }

    template <class T>
    T run(async_runtime::Task<T> task) {
        auto result = runtime->block_on(std::move(task));
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }

    // Waits for the next connection that Collect queued.
    Connection next_accepted() { return *run(accepted.recv()); }
    EndpointStats stats() { return *runtime->block_on(endpoint->stats()); }

    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<Endpoint> endpoint;
    std::shared_ptr<Router> router;
    async_runtime::Receiver<Connection> accepted;
};

// Byte i is seed + 7·i modulo 256: pattern(3, 1) is {1, 8, 15}, and with seed 3 byte 40 is 283 −
// 256 = 27.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

TEST(Endpoint, AddressNamesAFreshIdentityAndTheBoundPort) {
    Peer a;
    Peer b;
    EXPECT_TRUE(is_endpoint_id(a.endpoint->id()));
    // Each bind makes a new identity, so two peers never share an id.
    EXPECT_NE(a.endpoint->id(), b.endpoint->id());
    ASSERT_EQ(a.endpoint->addr().addrs.size(), 1u);
    EXPECT_EQ(a.endpoint->addr().addrs[0].rfind("127.0.0.1:", 0), 0u);

    // The default config lists one or more addresses, and the loopback one must be last.
    Peer wildcard{EndpointConfig{}};
    const auto& addrs = wildcard.endpoint->addr().addrs;
    ASSERT_FALSE(addrs.empty());
    EXPECT_EQ(addrs.back().rfind("127.0.0.1:", 0), 0u) << "loopback comes last";
}

// One socket on the IPv6 wildcard serves both families: it lists IPv4 and IPv6 addresses, is
// reached through either, and reaches an IPv4-only endpoint.
TEST(Endpoint, DualStackSocketServesBothFamilies) {
    EndpointConfig dual_config = loopback_config();
    dual_config.bind_host = "::";
    auto runtime = std::move(*Runtime::start(1));
    auto probe = runtime->block_on(Endpoint::bind(dual_config));
    // A throwaway bind on "::" decides whether the machine has IPv6 at all; it is closed before
    // the real peers start.
    if (!probe || !*probe) GTEST_SKIP() << "no IPv6 on this machine";
    (void)runtime->block_on((**probe)->close());

    Peer dual{dual_config};
    Peer other_dual{dual_config};
    Peer v4;
    const auto& addrs = dual.endpoint->addr().addrs;
    const std::string port = std::to_string(parse_socket_addr(addrs.front())->port);
    EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1:" + port), addrs.end());
    // Every listed address, IPv4 or IPv6, must carry the single socket's port.
    for (const std::string& a : addrs) EXPECT_EQ(parse_socket_addr(a)->port, std::stoi(port)) << a;

    const struct {
        const char* name;
        Peer& from;
        Peer& to;
        std::vector<std::string> only;
    } cases[] = {
        {"IPv4 to the dual socket", v4, dual, {"127.0.0.1:" + port}},
        {"the dual socket to IPv4", dual, v4, {v4.endpoint->addr().addrs.front()}},
        {"IPv6 to the dual socket", other_dual, dual, {"[::1]:" + port}},
    };
    for (const auto& c : cases) {
        const bool has_v6_loopback =
            std::find(addrs.begin(), addrs.end(), "[::1]:" + port) != addrs.end();
        // The IPv6 case runs only if the dual endpoint lists [::1] among its addresses.
        if (c.only.front().starts_with("[::1]") && !has_v6_loopback) continue;
        // Only one address is given, so the connection must use exactly the family under test.
        EndpointAddr target{c.to.endpoint->id(), c.only};
        auto connected = c.from.runtime->block_on(c.from.endpoint->connect(target, kAlpn));
        ASSERT_TRUE(connected) << c.name;
        ASSERT_TRUE(*connected) << c.name << ": " << connected->error().message;
        EXPECT_EQ((*connected)->remote_id(), c.to.endpoint->id()) << c.name;
        (void)c.to.next_accepted();
    }
}

TEST(Endpoint, HandshakeChecksBothIdentitiesAndCarriesStreamsBothWays) {
    Peer a;
    Peer b;
    Connection to_a = *a.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    EXPECT_EQ(to_a.remote_id(), a.endpoint->id());
    EXPECT_EQ(to_a.alpn(), kAlpn);
    Connection from_b = a.next_accepted();
    EXPECT_EQ(from_b.remote_id(), b.endpoint->id());

    Connection to_b = *b.run(a.endpoint->connect(b.endpoint->addr(), kAlpn));
    Connection from_a = b.next_accepted();
    EXPECT_EQ(from_a.remote_id(), a.endpoint->id());

    // b -> a: a small record, an empty write, and one larger than the flow-control windows'
    // first chunks; then the end of the stream.
    const auto small = pattern(7, 1);
    // 2,097,431 bytes, 279 more than 2 MiB (2,097,152).
    const auto large = pattern(2'097'431, 3);
    SendStream up = *b.run(to_a.open_uni());
    ASSERT_TRUE(b.run(up.write_all(small)));
    // An empty write must succeed without ending the stream.
    ASSERT_TRUE(b.run(up.write_all({})));
    ASSERT_TRUE(b.run(up.write_all(large)));
    ASSERT_TRUE(b.run(up.finish()));

    RecvStream in = *a.run(from_b.accept_uni());
    std::vector<std::uint8_t> got_small(small.size());
    std::vector<std::uint8_t> got_large(large.size());
    ASSERT_TRUE(a.run(in.read_exact(got_small)));
    ASSERT_TRUE(a.run(in.read_exact(got_large)));
    EXPECT_EQ(got_small, small);
    EXPECT_TRUE(got_large == large);
    std::uint8_t past[1];
    // After finish and every sent byte is read, reading one more byte fails with the early-finish
    // text.
    auto end = a.run(in.read_exact(past));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "stream finished early");

    // a -> b on a's own connection.
    SendStream down = *a.run(to_b.open_uni());
    ASSERT_TRUE(a.run(down.write_all(small)));
    RecvStream in_b = *b.run(from_a.accept_uni());
    std::vector<std::uint8_t> got(small.size());
    ASSERT_TRUE(b.run(in_b.read_exact(got)));
    EXPECT_EQ(got, small);
}

// Admits only the ids it was given; counts the connections it was handed.
class Admit final : public ProtocolHandler {
  public:
    explicit Admit(std::string admitted) : admitted_(std::move(admitted)) {}
    // Called with the connecting peer's id; false for every id but the one given.
    bool admits(const std::string& remote_id) override { return remote_id == admitted_; }
    Task<Result<void>> accept(Connection) override {
        ++accepted;
        co_return Result<void>();
    }
    std::atomic<int> accepted{0};

  private:
    std::string admitted_;
};

TEST(Endpoint, AHandlerRefusesPeersItDoesNotAdmitDuringTheHandshake) {
    Peer listed;
    // A 1500 ms handshake limit keeps the refused attempt short.
    Peer unlisted(loopback_config(1500ms));
    Peer host;
    auto handler = std::make_shared<Admit>(listed.endpoint->id());
    auto router = Router::builder(host.endpoint).accept("admit/1", handler).spawn();

    auto refused =
        unlisted.runtime->block_on(unlisted.endpoint->connect(host.endpoint->addr(), "admit/1"));
    ASSERT_TRUE(refused);
    // Either outcome passes: a failed handshake with the refusal text, or a connection whose
    // stream accept fails.
    if (*refused) {
        // The client may finish its side of the handshake before the host checks its
        // certificate; then the host closes the connection at once, and no stream ever opens.
        auto stream = unlisted.runtime->block_on((*refused)->accept_uni());
        ASSERT_TRUE(stream);
        EXPECT_FALSE(*stream);
    } else {
        EXPECT_EQ(refused->error().message, "handshake refused by peer");
    }

    auto admitted =
        listed.runtime->block_on(listed.endpoint->connect(host.endpoint->addr(), "admit/1"));
    ASSERT_TRUE(admitted && *admitted);
    // Polls up to 200 times 10 ms, two seconds in all, for the handler to count the admitted
    // connection.
    for (int i = 0; i < 200 && handler->accepted.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler->accepted.load(), 1);
}

TEST(Endpoint, RefusesAnUncheckedPeer) {
    Peer a;
    // b's 1500 ms handshake limit bounds how long the silent case waits.
    Peer b(loopback_config(1500ms));
    Peer impostor;

    // The address names a, but impostor answers at that socket address.
    EndpointAddr forged = a.endpoint->addr();
    forged.addrs = impostor.endpoint->addr().addrs;

    // An address whose port nobody answers on.
    EndpointAddr silent = a.endpoint->addr();
    {
        // gone closes its endpoint at the end of this block, so its port stops answering.
        Peer gone;
        silent.addrs = gone.endpoint->addr().addrs;
    }

    struct Case {
        const char* what;
        EndpointAddr addr;
        std::string alpn;
        std::string error;
    };
    const Case cases[] = {
        {"another key at the address", forged, kAlpn, "peer identity does not match the address"},
        {"a protocol without handler", a.endpoint->addr(), "other-proto/1",
         "handshake refused by peer"},
        {"nobody at the address", silent, kAlpn, "handshake timed out"},
    };
    for (const auto& c : cases) {
        auto connected = b.runtime->block_on(b.endpoint->connect(c.addr, c.alpn));
        ASSERT_TRUE(connected) << c.what;
        ASSERT_FALSE(*connected) << c.what;
        EXPECT_EQ(connected->error().message, c.error) << c.what;
    }
    // Neither the impostor nor a was handed a connection by any of the failed attempts.
    EXPECT_FALSE(impostor.accepted.try_recv().has_value());
    EXPECT_FALSE(a.accepted.try_recv().has_value());

    // Later addresses are tried when an earlier one fails.
    EndpointAddr second_try = a.endpoint->addr();
    // The silent address comes first; the connection must still reach a through its real address
    // after that one fails.
    second_try.addrs.insert(second_try.addrs.begin(), silent.addrs[0]);
    auto connected = b.run(b.endpoint->connect(second_try, kAlpn));
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->remote_id(), a.endpoint->id());
}

TEST(Endpoint, ClosingEndsTheConnectionsOnBothSides) {
    Peer a;
    Peer b;
    Connection to_a = *b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    Connection from_b = a.next_accepted();
    SendStream up = *b.run(to_a.open_uni());
    ASSERT_TRUE(b.run(up.write_all(pattern(10, 0))));
    RecvStream in = *a.run(from_b.accept_uni());

    (void)b.runtime->block_on(b.endpoint->close());
    std::vector<std::uint8_t> got(10);
    ASSERT_TRUE(a.run(in.read_exact(got))) << "what arrived before the close is still read";
    auto after = a.run(in.read_exact(got));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "connection closed by peer");

    // A stream of a closed endpoint and a new connect fail with two different texts.
    auto write = b.run(up.write_all(pattern(3, 0)));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message, "endpoint closed");
    auto again = b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "endpoint is closed");
}

TEST(Endpoint, LettingGoOfAConnectionClosesItAfterItsDataArrived) {
    Peer a;
    Peer b;
    {
        Connection to_a = *b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
        SendStream up = *b.run(to_a.open_uni());
        ASSERT_TRUE(b.run(up.write_all(pattern(300'000, 5))));
        ASSERT_TRUE(b.run(up.finish()));
    }
    Connection from_b = a.next_accepted();
    RecvStream in = *a.run(from_b.accept_uni());
    std::vector<std::uint8_t> got(300'000);
    ASSERT_TRUE(a.run(in.read_exact(got)));
    EXPECT_EQ(got, pattern(300'000, 5));
    // Once the dropped connection has delivered its data, a sees it closed.
    auto next = a.run(from_b.accept_uni());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message, "connection closed by peer");
}

// Takes the connection by value, so the task holds its own copy for as long as it waits.
Task<bool> wait_for_a_stream(Connection connection) {
    auto stream = co_await connection.accept_uni();
    co_return stream.has_value();
}

// Nothing is closed first: the runtime's end destroys the task that still holds the connection,
// and with it the endpoint.
TEST(Endpoint, DroppingTheRuntimeEndsTheTasksStillUsingTheEndpoint) {
    Peer a;
    auto runtime = std::move(*Runtime::start(2));
    std::optional<async_runtime::OneshotReceiver<async_runtime::Result<bool>>> waiting;
    {
        auto endpoint = **runtime->block_on(Endpoint::bind(loopback_config()));
        Connection to_a = **runtime->block_on(endpoint->connect(a.endpoint->addr(), kAlpn));
        SendStream up = **runtime->block_on(to_a.open_uni());
        ASSERT_TRUE(*runtime->block_on(up.write_all(pattern(5, 1))));
        // The task's copy of to_a keeps the connection, and through it the endpoint, alive after
        // this block's locals are gone.
        waiting = async_runtime::spawn_with_result(runtime->executor(), wait_for_a_stream(to_a));
    }
    // Ending the runtime destroys the waiting task, so it never sends a result.
    runtime.reset();
    EXPECT_FALSE(waiting->try_recv().has_value());
}

// The peer is another process that is killed mid-stream: nothing tells the connection, so it ends
// when the idle time limit passes.
TEST(Endpoint, APeerThatGoesAwayTimesOut) {
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();  // before this test starts any thread
    ASSERT_GE(child, 0);
    // The child reads the address up to a newline, connects, writes four bytes, reports '!' and
    // waits.
    if (child == 0) {
        close(to_child[1]);
        close(to_parent[0]);
        std::string text;
        char c;
        while (read(to_child[0], &c, 1) == 1 && c != '\n') text.push_back(c);
        {
            Peer b;
            auto addr = parse_endpoint_addr(text);
            auto connected = b.runtime->block_on(b.endpoint->connect(*addr, kAlpn));
            if (connected && *connected) {
                auto up = b.runtime->block_on((*connected)->open_uni());
                if (up && *up) (void)b.runtime->block_on((*up)->write_all(pattern(4, 9)));
            }
            const char ready = '!';
            (void)!write(to_parent[1], &ready, 1);
            // Blocks until a signal; SIGKILL ends the child here, so its Peer is never destroyed
            // and nothing closes the connection.
            pause();
        }
        _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);

    // An idle limit of 1500 ms is what ends the connection once the child is killed.
    Peer a(loopback_config(5000ms, 1500ms));
    const std::string text = endpoint_addr_to_json(a.endpoint->addr()) + "\n";
    ASSERT_EQ(write(to_child[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    char ready = 0;
    // Waits for the child's '!' before reading, so the connection and its four bytes are already
    // sent.
    ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
    Connection from_b = a.next_accepted();
    RecvStream in = *a.run(from_b.accept_uni());
    std::vector<std::uint8_t> got(4);
    ASSERT_TRUE(a.run(in.read_exact(got)));
    EXPECT_EQ(got, pattern(4, 9));

    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(to_child[1]);
    close(to_parent[0]);

    const auto started = std::chrono::steady_clock::now();
    auto after = a.run(in.read_exact(got));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "connection timed out");
    // The timeout must come well inside 10 s of the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// What one stream or one connection may hold unread, and how many streams the peer may open, are
// the protocol's to say; the connecting side says it for the connection it opens.
TEST(Endpoint, ProtocolLimitsBoundTheStreamsAndUnreadBytesOfAPeer) {
    // 64 << 10 is 65,536 bytes, used both as the one stream's window and as the connection's.
    constexpr std::uint64_t kWindow = 64u << 10;
    const ProtocolLimits tight{
        .max_incoming_streams = 1, .stream_window = kWindow, .connection_window = kWindow};
    Peer a(loopback_config(), {{"tight/1", tight}});
    Peer b;

    Connection to_a = *b.run(b.endpoint->connect(a.endpoint->addr(), "tight/1"));
    Connection from_b = a.next_accepted();
    SendStream first = *b.run(to_a.open_uni());
    // One MiB is written, far more than the 65,536 bytes a may hold unread.
    ASSERT_TRUE(b.run(first.write_all(pattern(1u << 20, 1))));

    // Nobody reads at a: the peer fills the window and no more.
    ASSERT_TRUE(eventually([&] { return a.stats().buffered_bytes == kWindow; }));
    // After a further wait the buffered count is still exactly one window: nothing past it
    // arrived.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.stats().buffered_bytes, kWindow);

    // A second stream waits for the first one's credit.
    auto second = async_runtime::spawn_with_result(b.runtime->executor(), to_a.open_uni());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(second.try_recv().has_value()) << "one stream at a time";

    // Letting go of the first stream stops it, frees what it held and returns its credit.
    {
        // The stream is dropped at the end of this block after only 10 bytes are read, releasing
        // the rest of its window.
        RecvStream taken = *a.run(from_b.accept_uni());
        std::vector<std::uint8_t> got(10);
        ASSERT_TRUE(a.run(taken.read_exact(got)));
        EXPECT_EQ(got, pattern(10, 1));
    }
    EXPECT_TRUE(eventually([&] { return a.stats().buffered_bytes == 0; }));
    std::optional<async_runtime::Result<Result<SendStream>>> opened;
    // The open finishes once the credit returns; opened keeps the result for the checks below.
    ASSERT_TRUE(eventually([&] { return (opened = second.try_recv()).has_value(); }));
    ASSERT_TRUE(*opened && **opened);
    // Three layers: the runtime's result, open_uni's result, then the stream itself.
    SendStream next = std::move(***opened);
    ASSERT_TRUE(b.run(next.write_all(pattern(5, 2))));
    RecvStream in = *a.run(from_b.accept_uni());
    std::vector<std::uint8_t> got(5);
    ASSERT_TRUE(a.run(in.read_exact(got)));
    EXPECT_EQ(got, pattern(5, 2));

    // b let a open no stream on the connection b opened; on one with b's defaults it may.
    Connection closed_to_a = *b.run(
        b.endpoint->connect(a.endpoint->addr(), kAlpn, ProtocolLimits{.max_incoming_streams = 0}));
    Connection closed_from_b = a.next_accepted();
    auto refused =
        async_runtime::spawn_with_result(a.runtime->executor(), closed_from_b.open_uni());
    Connection open_to_a = *b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    Connection open_from_b = a.next_accepted();
    // On a connection made with b's defaults, a opens a stream at once.
    ASSERT_TRUE(a.run(open_from_b.open_uni()));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(refused.try_recv().has_value());
}

TEST(Endpoint, ReadIntoGrowsOnlyWithTheBytesThatArrive) {
    Peer a;
    Peer b;
    Connection to_a = *b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    Connection from_b = a.next_accepted();
    SendStream up = *b.run(to_a.open_uni());
    ASSERT_TRUE(b.run(up.write_all(pattern(30, 4))));
    ASSERT_TRUE(b.run(up.finish()));
    RecvStream in = *a.run(from_b.accept_uni());

    // read_into appends: the 9 already there stays first, so asking for 20 leaves 21 bytes.
    std::vector<std::uint8_t> got = {9};
    ASSERT_TRUE(a.run(in.read_into(got, 20)));
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 1, got.end()), pattern(20, 4));

    // A length far beyond what the peer sent: what came is appended, and nothing more is held.
    std::vector<std::uint8_t> rest;
    // Asks for 2 MiB when only 10 bytes remain: those 10 are appended, the call fails as finished
    // early, and the capacity stays below 4096, so the full length was never reserved.
    auto end = a.run(in.read_into(rest, 2u << 20));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, "stream finished early");
    const auto sent = pattern(30, 4);
    EXPECT_EQ(rest, std::vector<std::uint8_t>(sent.begin() + 20, sent.end()));
    EXPECT_LT(rest.capacity(), 4096u);
}

TEST(Endpoint, CapsIncomingConnectionsPerAddressAndInTotal) {
    EndpointConfig config = loopback_config();
    config.max_incoming_per_address = 2;
    config.max_incoming_connections = 3;
    Peer a(config);
    Peer one(loopback_config(5000ms, 10000ms, "127.0.0.1"));
    // Three peers bound to three loopback addresses, so a sees three different sources.
    Peer two(loopback_config(5000ms, 10000ms, "127.0.0.2"));
    Peer three(loopback_config(5000ms, 10000ms, "127.0.0.3"));

    auto connect = [&](Peer& from) {
        // Returns connect's own result, unwrapping only the runtime's layer.
        return *from.runtime->block_on(from.endpoint->connect(a.endpoint->addr(), kAlpn));
    };
    std::vector<Connection> held;
    struct Step {
        Peer* from;
        const char* refusal;  // none: accepted
    };
    // Trace: one connects twice (2 of 3 in total), a third try exceeds its address's 2, two's
    // first makes 3, and every later try exceeds the total.
    const Step steps[] = {
        {&one, nullptr},
        {&one, nullptr},
        {&one, "handshake refused by peer"},  // its address holds two
        {&two, nullptr},
        {&two, "handshake refused by peer"},  // three in all
        {&three, "handshake refused by peer"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        auto connected = connect(*steps[i].from);
        if (steps[i].refusal) {
            ASSERT_FALSE(connected) << i;
            EXPECT_EQ(connected.error().message, steps[i].refusal) << i;
        } else {
            ASSERT_TRUE(connected) << i << ": " << connected.error().message;
            held.push_back(std::move(*connected));
        }
    }
    EXPECT_EQ(a.stats().incoming_connections, 3u);

    // A closed connection frees its place.
    (void)one.runtime->block_on(held.front().close());
    ASSERT_TRUE(eventually([&] { return a.stats().incoming_connections == 2; }));
    auto again = connect(three);
    EXPECT_TRUE(again);
}

// Forwards datagrams one way only: a client behind it sends its handshake but never hears the
// answer, so the endpoint it talks to holds a half-open connection.
class OneWayRelay {
  public:
    explicit OneWayRelay(const std::string& to) {
        const auto target = parse_socket_addr(to);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(target->port);
        inet_pton(AF_INET, target->host.c_str(), &to_.sin_addr);
        // in_ receives from the client; out_ is a separate socket that sends to the target, so the
        // target's answers go to out_ and are never read.
        in_ = socket(AF_INET, SOCK_DGRAM, 0);
        out_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &here.sin_addr);
        // Port 0 lets the system pick a free port, which getsockname then reads back.
        bind(in_, reinterpret_cast<sockaddr*>(&here), sizeof here);
        socklen_t length = sizeof here;
        getsockname(in_, reinterpret_cast<sockaddr*>(&here), &length);
        port_ = ntohs(here.sin_port);
        thread_ = std::thread([this] { forward(); });
    }
    // stop_ is checked at least every 50 ms, so join returns soon after it is set.
    ~OneWayRelay() {
        stop_ = true;
        thread_.join();
        close(in_);
        close(out_);
    }
    std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    void forward() {
        std::vector<char> buffer(65536);
        while (!stop_) {
            pollfd fd{in_, POLLIN, 0};
            // Timeouts and poll errors alike go back to the stop check.
            if (poll(&fd, 1, 50) <= 0) continue;
            const ssize_t n = recv(in_, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                sendto(out_, buffer.data(), static_cast<std::size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            }
        }
    }

    sockaddr_in to_{};
    int in_ = -1;
    int out_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Endpoint, HalfOpenHandshakesAreCappedUntilTheirTimeLimitDropsThem) {
    EndpointConfig config = loopback_config(1500ms);
    // a holds at most one unfinished incoming handshake, for at most its 1500 ms limit.
    config.max_incoming_handshakes = 1;
    Peer a(config);
    Peer stuck(loopback_config(1000ms));
    Peer b;

    OneWayRelay relay(a.endpoint->addr().addrs[0]);
    EndpointAddr through_relay{a.endpoint->id(), {relay.addr()}};
    // Connects in the background through the relay: a gets the handshake, but its answers never
    // reach stuck, so a's one slot stays taken.
    auto never = async_runtime::spawn_with_result(stuck.runtime->executor(),
                                                  stuck.endpoint->connect(through_relay, kAlpn));
    ASSERT_TRUE(eventually([&] { return a.stats().incoming_handshakes == 1; }));

    // b is refused while stuck's half-open handshake holds the slot.
    auto refused = b.runtime->block_on(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().message, "handshake refused by peer");

    // After a's 1500 ms limit drops the half-open handshake, the count returns to 0 and b gets in.
    ASSERT_TRUE(eventually([&] { return a.stats().incoming_handshakes == 0; }));
    EXPECT_TRUE(b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn)));
    auto gave_up = never.recv_blocking();
    // Three layers: the receive, the task's run on the runtime, and connect's own result, which
    // must be a failure once stuck's 1000 ms limit passes.
    ASSERT_TRUE(gave_up && *gave_up);
    EXPECT_FALSE(**gave_up);
}

// QUIC's own pings keep a connection alive on the wire; only what the peer sends on streams
// counts against a protocol's idle time.
TEST(Endpoint, AConnectionQuietForItsProtocolsIdleTimeIsClosed) {
    // Only "idle/1" has an idle limit, 500 ms; kAlpn connections have none.
    Peer a(loopback_config(), {{"idle/1", ProtocolLimits{.idle_timeout = 500ms}}});
    Peer b;

    Connection quiet = *b.run(b.endpoint->connect(a.endpoint->addr(), "idle/1"));
    Connection quiet_at_a = a.next_accepted();
    Connection busy = *b.run(b.endpoint->connect(a.endpoint->addr(), "idle/1"));
    Connection busy_at_a = a.next_accepted();
    Connection unlimited = *b.run(b.endpoint->connect(a.endpoint->addr(), kAlpn));
    Connection unlimited_at_a = a.next_accepted();

    SendStream up = *b.run(busy.open_uni());
    // Ten one-byte writes 100 ms apart keep busy active for about a second, each gap well under
    // 500 ms.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(b.run(up.write_all(pattern(1, static_cast<std::uint8_t>(i))))) << i;
        std::this_thread::sleep_for(100ms);
    }
    // quiet sent nothing, so a closed it after its 500 ms.
    auto closed = b.run(quiet.accept_uni());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "connection closed by peer");
    EXPECT_EQ(a.stats().incoming_connections, 2u) << "the busy and the unlimited one stay";

    // With no more writes, busy closes too, and only the kAlpn connection remains.
    auto busy_closed = b.run(busy.accept_uni());
    ASSERT_FALSE(busy_closed) << "quiet from now on";
    EXPECT_EQ(a.stats().incoming_connections, 1u);
}

}  // namespace
}  // namespace peer_endpoint
