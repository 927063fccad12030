// Real QUIC between endpoints on the loopback interface, in one process.
#include "peer_endpoint/endpoint.h"

#include <gtest/gtest.h>
#include <signal.h>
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

namespace peer_endpoint {
namespace {

using namespace std::chrono_literals;
using async_runtime::Runtime;

constexpr char kAlpn[] = "test-proto/1";

// Generous limits, so that a loaded machine does not fail a test that waits for neither.
EndpointConfig loopback_config(std::chrono::milliseconds handshake = 5000ms,
                               std::chrono::milliseconds idle = 10000ms) {
    EndpointConfig config;
    config.bind_host = "127.0.0.1";
    config.handshake_timeout = handshake;
    config.idle_timeout = idle;
    config.keep_alive = 300ms;
    return config;
}

// Hands every accepted connection to the test.
class Collect final : public ProtocolHandler {
  public:
    explicit Collect(async_runtime::Sender<Connection> out) : out_(std::move(out)) {}
    Task<Result<void>> accept(Connection connection) override {
        out_.try_send(std::move(connection));
        co_return Result<void>();
    }

  private:
    async_runtime::Sender<Connection> out_;
};

// One endpoint on its own runtime, accepting kAlpn into a queue, like one process of a call.
struct Peer {
    explicit Peer(EndpointConfig config = loopback_config()) {
        runtime = std::move(*Runtime::start(2));
        endpoint = **runtime->block_on(Endpoint::bind(std::move(config)));
        auto [sender, receiver] = async_runtime::bounded_queue<Connection>(8);
        accepted = std::move(receiver);
        router = Router::builder(endpoint)
                     .accept(kAlpn, std::make_shared<Collect>(std::move(sender)))
                     .spawn();
    }
    ~Peer() {
        if (runtime) (void)runtime->block_on(endpoint->close());
    }

    template <class T>
    T run(async_runtime::Task<T> task) {
        auto result = runtime->block_on(std::move(task));
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }

    Connection next_accepted() { return *run(accepted.recv()); }

    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<Endpoint> endpoint;
    std::shared_ptr<Router> router;
    async_runtime::Receiver<Connection> accepted;
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

TEST(Endpoint, AddressNamesAFreshIdentityAndTheBoundPort) {
    Peer a;
    Peer b;
    EXPECT_TRUE(is_endpoint_id(a.endpoint->id()));
    EXPECT_NE(a.endpoint->id(), b.endpoint->id());
    ASSERT_EQ(a.endpoint->addr().addrs.size(), 1u);
    EXPECT_EQ(a.endpoint->addr().addrs[0].rfind("127.0.0.1:", 0), 0u);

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
    if (!probe || !*probe) GTEST_SKIP() << "no IPv6 on this machine";
    (void)runtime->block_on((**probe)->close());

    Peer dual{dual_config};
    Peer other_dual{dual_config};
    Peer v4;
    const auto& addrs = dual.endpoint->addr().addrs;
    const std::string port = std::to_string(parse_socket_addr(addrs.front())->port);
    EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1:" + port), addrs.end());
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
        if (c.only.front().starts_with("[::1]") && !has_v6_loopback) continue;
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
    const auto large = pattern(2'097'431, 3);
    SendStream up = *b.run(to_a.open_uni());
    ASSERT_TRUE(b.run(up.write_all(small)));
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
    Peer unlisted(loopback_config(1500ms));
    Peer host;
    auto handler = std::make_shared<Admit>(listed.endpoint->id());
    auto router = Router::builder(host.endpoint).accept("admit/1", handler).spawn();

    auto refused =
        unlisted.runtime->block_on(unlisted.endpoint->connect(host.endpoint->addr(), "admit/1"));
    ASSERT_TRUE(refused);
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
    for (int i = 0; i < 200 && handler->accepted.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler->accepted.load(), 1);
}

TEST(Endpoint, RefusesAnUncheckedPeer) {
    Peer a;
    Peer b(loopback_config(1500ms));
    Peer impostor;

    // The address names a, but impostor answers at that socket address.
    EndpointAddr forged = a.endpoint->addr();
    forged.addrs = impostor.endpoint->addr().addrs;

    // An address whose port nobody answers on.
    EndpointAddr silent = a.endpoint->addr();
    {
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
    EXPECT_FALSE(impostor.accepted.try_recv().has_value());
    EXPECT_FALSE(a.accepted.try_recv().has_value());

    // Later addresses are tried when an earlier one fails.
    EndpointAddr second_try = a.endpoint->addr();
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
    auto next = a.run(from_b.accept_uni());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message, "connection closed by peer");
}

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
        waiting = async_runtime::spawn_with_result(runtime->executor(), wait_for_a_stream(to_a));
    }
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
            pause();
        }
        _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);

    Peer a(loopback_config(5000ms, 1500ms));
    const std::string text = endpoint_addr_to_json(a.endpoint->addr()) + "\n";
    ASSERT_EQ(write(to_child[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    char ready = 0;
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
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace peer_endpoint
