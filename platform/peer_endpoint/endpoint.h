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
    // until one completes the handshake with a peer holding `addr.id`.
    Task<Result<Connection>> connect(EndpointAddr addr, std::string alpn);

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
    class Builder {
      public:
        explicit Builder(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
        Builder& accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler);
        // Starts accepting.
        std::shared_ptr<Router> spawn();

      private:
        std::shared_ptr<Endpoint> endpoint_;
        std::vector<std::pair<std::string, std::shared_ptr<ProtocolHandler>>> protocols_;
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
    static std::shared_ptr<Router> install(
        const std::shared_ptr<Endpoint>& endpoint,
        const std::vector<std::pair<std::string, std::shared_ptr<ProtocolHandler>>>& protocols);

    std::shared_ptr<Endpoint> endpoint_;
};

}  // namespace peer_endpoint
