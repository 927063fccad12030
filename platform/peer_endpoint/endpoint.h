// A peer-to-peer QUIC endpoint: one UDP socket, a fresh Ed25519 identity per start, connections
// by endpoint address with the peer's identity checked, incoming connections routed to a handler
// by protocol name, and unidirectional streams.
//
// Identity checks. Every endpoint presents a self-signed certificate for its key, and the TLS 1.3
// handshake proves that it holds the key. The connecting side accepts the peer only when that key
// is the address's "id"; the accepting side demands a certificate and records its key as the
// connection's remote id. Protocol names travel as ALPN: a connection offering no name that has a
// handler is refused during the handshake.
//
// What a peer may make us hold. Each side of a connection states, in the handshake, how many
// streams the peer may open and how many unread bytes it may send (`ProtocolLimits`): the
// accepting side the limits its protocol was registered with, the connecting side those it
// passes to `connect`. A peer that opens more streams than allowed loses the connection; one that
// writes faster than the application reads waits. Bidirectional streams are always refused.
// Incoming connections are capped in total, per remote address and while still in their
// handshake (`EndpointConfig`); a connection beyond a cap is refused at its first packet.
//
// Threads. All of an endpoint's work runs on one strand of the executor it was bound on; every
// operation below may be awaited from any task on that runtime. Closing the endpoint ends its
// connections at once; dropping the runtime ends everything without a word to the peers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async_runtime/task.h"
#include "peer_endpoint/address.h"
#include "peer_endpoint/error.h"

namespace peer_endpoint {

using async_runtime::Executor;
using async_runtime::Task;

struct EndpointConfig {
    // The address the socket binds to; a wildcard address lists every local interface. "::"
    // serves IPv6 and IPv4 on one socket.
    std::string bind_host = "0.0.0.0";
    std::uint16_t bind_port = 0;  // 0: chosen by the system
    // Per address tried by `connect`.
    std::chrono::milliseconds handshake_timeout{3000};
    // A connection that hears nothing from its peer for this long is gone.
    std::chrono::milliseconds idle_timeout{30000};
    // An idle connection pings its peer this often, so a live one never times out.
    std::chrono::milliseconds keep_alive{10000};
    // The file of a kept identity key (kept_identity.h); none: a new identity for this endpoint.
    std::optional<std::filesystem::path> identity_file;

    // Incoming connections held at once, handshaking or established: in total, and from one
    // remote address (one IPv4 address, or one IPv6 /64 network). The first packet of a connection
    // beyond either cap is answered with a refusal and nothing is kept for it.
    std::size_t max_incoming_connections = 64;
    std::size_t max_incoming_per_address = 8;
    // Incoming connections still in their handshake, in total; further ones are refused the same
    // way. A handshake that does not complete within `handshake_timeout` is dropped.
    std::size_t max_incoming_handshakes = 16;
};

// What the peer of one connection may make this side hold, stated by this side in the handshake.
struct ProtocolLimits {
    // Unidirectional streams the peer may have open at once. A stream counts until it has ended
    // on the wire and the application has let go of it (a stream never accepted counts for the
    // connection's life). Opening more ends the connection with a stream-limit error.
    std::uint64_t max_incoming_streams = 4;
    // Bytes the peer may send on one stream beyond what the application has read.
    std::uint64_t stream_window = 1u << 20;
    // Bytes the peer may send on all its streams together beyond what was read.
    std::uint64_t connection_window = 4u << 20;
    // A connection on which the peer opened no stream and sent no stream data for this long is
    // closed ("connection idle"); zero keeps it however long it stays quiet. QUIC's own pings do
    // not count as activity.
    std::chrono::milliseconds idle_timeout{0};
};

// A snapshot of what an endpoint holds, for diagnostics and tests.
struct EndpointStats {
    std::size_t incoming_connections = 0;  // accepted or handshaking, not yet closed
    std::size_t incoming_handshakes = 0;
    std::size_t outgoing_connections = 0;
    // Stream bytes received and not yet read by the application, over all connections.
    std::size_t buffered_bytes = 0;
};

namespace detail {
struct EndpointCore;
struct ConnState;
struct ConnLease;
}  // namespace detail

class SendStream;
class RecvStream;

// One QUIC connection. Copies share it; when the last copy (and the last of its streams) is
// gone, the connection closes once what was written has been delivered.
class Connection {
  public:
    // The peer's identity, checked during the handshake (64 lower-case hex digits).
    const std::string& remote_id() const;
    // The protocol name both sides agreed on.
    const std::string& alpn() const;

    // Opens a stream towards the peer, waiting while the peer allows no further stream.
    Task<Result<SendStream>> open_uni();
    // The next stream the peer opened, waiting for it.
    Task<Result<RecvStream>> accept_uni();
    // Closes the connection now; unsent data is dropped.
    Task<void> close();

  private:
    friend struct detail::EndpointCore;
    explicit Connection(std::shared_ptr<detail::ConnLease> lease);

    std::shared_ptr<detail::ConnLease> lease_;
};

class SendStream {
  public:
    // Hands all of `bytes` to the connection, waiting while too much is still unacknowledged.
    Task<Result<void>> write_all(std::span<const std::uint8_t> bytes);
    // Ends the stream after what was written.
    Task<Result<void>> finish();

  private:
    friend struct detail::EndpointCore;
    SendStream(std::shared_ptr<detail::ConnLease> lease, std::int64_t id);

    std::shared_ptr<detail::ConnLease> lease_;
    std::int64_t id_ = -1;
};

class RecvStream {
  public:
    RecvStream(const RecvStream&) = delete;
    RecvStream& operator=(const RecvStream&) = delete;
    RecvStream(RecvStream&& other) noexcept;
    RecvStream& operator=(RecvStream&& other) noexcept;
    // Stops the peer's sending when the stream was not read to its end.
    ~RecvStream();

    // Fills `out` completely, waiting for the bytes; fails when the stream or the connection
    // ends first ("stream finished early" at the stream's end).
    Task<Result<void>> read_exact(std::span<std::uint8_t> out);
    // Appends exactly `length` bytes to `out`, which grows only as the bytes arrive, so a length
    // announced by the peer costs nothing until its bytes come. Fails as read_exact does; what
    // arrived before the failure stays appended.
    Task<Result<void>> read_into(std::vector<std::uint8_t>& out, std::size_t length);

  private:
    friend struct detail::EndpointCore;
    RecvStream(std::shared_ptr<detail::ConnLease> lease, std::int64_t id);

    std::shared_ptr<detail::ConnLease> lease_;
    std::int64_t id_ = -1;
};

// What an incoming connection of one protocol is handed to, in a task of its own. Its result is
// not looked at.
class ProtocolHandler {
  public:
    virtual ~ProtocolHandler() = default;
    virtual Task<Result<void>> accept(Connection connection) = 0;
    // Asked during the handshake of an incoming connection, with the peer's checked id: false
    // refuses the peer before the connection exists ("peer is not admitted"). Called on the
    // endpoint's strand; it must not wait.
    virtual bool admits(const std::string& remote_id) {
        (void)remote_id;
        return true;
    }
};

class Endpoint {
  public:
    // Binds a new endpoint on the runtime of the awaiting task, with a newly generated identity
    // (nothing read from or written to disk) or the one kept in `config.identity_file`.
    static Task<Result<std::shared_ptr<Endpoint>>> bind(EndpointConfig config = {});

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    ~Endpoint();

    const std::string& id() const;
    // The identity and the addresses known since binding: the bound port on each usable local
    // interface address, loopback last.
    const EndpointAddr& addr() const;

    // Connects to the endpoint `addr` names with protocol `alpn`, trying its addresses in order
    // until one completes the handshake with a peer holding `addr.id`. `limits` bound what the
    // peer may do on this connection.
    Task<Result<Connection>> connect(EndpointAddr addr, std::string alpn,
                                     ProtocolLimits limits = {});

    Task<EndpointStats> stats();
    // The bytes of the UDP datagrams this endpoint sent and received since it was bound (what
    // crosses the network, QUIC's framing, encryption and retransmissions included). Any thread.
    struct DatagramBytes {
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
    };
    DatagramBytes datagram_bytes() const;

    // Ends every connection (telling the peers) and the socket; later connects fail.
    Task<void> close();

  private:
    friend class Router;
    explicit Endpoint(std::shared_ptr<detail::EndpointCore> core);

    std::shared_ptr<detail::EndpointCore> core_;
};

// Accepts incoming connections of the protocols it was built with; dropping it or calling
// `shutdown` refuses them again.
class Router {
  public:
    struct Route {
        std::string alpn;
        std::shared_ptr<ProtocolHandler> handler;
        ProtocolLimits limits;
    };

    class Builder {
      public:
        explicit Builder(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
        // Routes connections of `alpn` to `handler`; `limits` bound what their peers may do.
        Builder& accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler,
                        ProtocolLimits limits = {});
        // Starts accepting.
        std::shared_ptr<Router> spawn();

      private:
        std::shared_ptr<Endpoint> endpoint_;
        std::vector<Route> protocols_;
    };

    static Builder builder(std::shared_ptr<Endpoint> endpoint) {
        return Builder(std::move(endpoint));
    }

    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;
    ~Router();

    const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }
    void shutdown();

  private:
    explicit Router(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
    static std::shared_ptr<Router> install(const std::shared_ptr<Endpoint>& endpoint,
                                           const std::vector<Route>& protocols);

    std::shared_ptr<Endpoint> endpoint_;
};

}  // namespace peer_endpoint
