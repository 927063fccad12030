// The endpoint on ngtcp2 0.12 with GnuTLS. Every ngtcp2 and GnuTLS call of the endpoint lives in
// this file and identity.cpp; nothing else names them.
#include "peer_endpoint/endpoint.h"

#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "peer_endpoint/identity.h"

namespace peer_endpoint {

namespace {

// Length of the source connection ids that new_client and new_server make. Short-header packets
// carry no id length, so on_datagram also decodes destination ids with this many bytes before
// looking them up in by_cid.
constexpr std::size_t kCidLength = 16;
// Size of every buffer that packets are written into: in flush, refuse and close_conn. So no
// packet this endpoint writes is larger.
constexpr std::size_t kMaxPacket = 1452;
// Unacknowledged bytes a stream may hold before write_all waits; one write always goes in whole.
constexpr std::uint64_t kSendBufferLimit = 1u << 20;
// Requested size of the kernel's receive and send buffers, set in bind. If the request fails, the
// socket keeps its default size.
constexpr int kSocketBufferBytes = 4 << 20;
// The largest stream count and window a transport parameter can carry.
constexpr std::uint64_t kMaxStreamsParam = std::uint64_t{1} << 60;
// 2^62-1 is the largest QUIC variable-length integer. apply_limits clamps the windows to it, so
// that any limit a ProtocolLimits holds can be encoded.
constexpr std::uint64_t kMaxWindowParam = (std::uint64_t{1} << 62) - 1;
// What an incoming connection may do before its protocol, and so its limits, is known: nothing.
constexpr ProtocolLimits kNoStreams{0, 0, 0, std::chrono::milliseconds{0}};

using Strand = asio::strand<Executor>;
using asio::use_awaitable;
using asio::experimental::as_tuple;

// ngtcp2 takes timestamps in nanoseconds. arm_expiry turns ngtcp2's expiry back into a
// steady_timer time_point, which works only because both read the same steady_clock epoch.
ngtcp2_tstamp now_ns() {
    // Example: 3.5 s after the clock's epoch this gives 3500000000.
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Converts a configured duration to ngtcp2 units, raised to at least one millisecond. Zero or
// negative values become 1 ms, and 250 ms becomes 250 * NGTCP2_MILLISECONDS.
ngtcp2_duration to_ngtcp2(std::chrono::milliseconds duration) {
    return static_cast<ngtcp2_duration>(std::max<std::int64_t>(duration.count(), 1)) *
           NGTCP2_MILLISECONDS;
}

// The raw id bytes serve as the by_cid key. Equal ids give equal keys, whichever callback produced
// them.
std::string cid_key(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Randomness for connection ids, stateless reset tokens and ngtcp2's rand callback.
void random_bytes(std::uint8_t* data, std::size_t length) {
    fill_random(data, length);
}

// Lifts a T into an optional<T>. on_strand can then spawn a task whose result type has no default
// constructor.
template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
    co_return co_await std::move(task);
}

// Runs `task` on the endpoint's strand and gives its result to the awaiting task, whatever
// executor that one runs on. (Passed through an optional: spawning wants a default-constructible
// result.)
template <class T>
Task<T> on_strand(const Strand& strand, Task<T> task) {
    // A void task has no result to carry. An exception from it comes back through use_awaitable to
    // the awaiting task.
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(strand, std::move(task), use_awaitable);
    } else {
        std::optional<T> result =
            co_await asio::co_spawn(strand, as_optional(std::move(task)), use_awaitable);
        // The optional is engaged here: as_optional returns only after the task produced a value.
        // Otherwise the exception has already propagated.
        co_return std::move(*result);
    }
}

// Unacknowledged data of one outgoing stream. ngtcp2 keeps pointers into the chunks until the
// peer acknowledges them, so a chunk never moves and goes only once fully acknowledged.
struct OutStream {
    // Each accepted write_all call adds one chunk holding a copy of its bytes. The chunks are
    // contiguous in stream order.
    std::deque<std::vector<std::uint8_t>> chunks;
    std::uint64_t front_offset = 0;  // stream offset of chunks.front()
    // Highest acknowledged end offset seen. ack takes the maximum, so this value never moves back.
    std::uint64_t acked = 0;
    // Bytes handed to ngtcp2 so far. flush raises it by what ngtcp2 accepted, and it stays at most
    // `end`.
    std::uint64_t sent = 0;  // handed to ngtcp2
    std::uint64_t end = 0;   // written by the application
    bool fin_wanted = false;
    bool fin_sent = false;
    bool closed = false;   // ngtcp2 is done with it
    bool stopped = false;  // the peer asked us to stop

    // Whether flush still has something to give ngtcp2: written bytes not yet handed over, or a
    // requested FIN not yet sent.
    bool pending() const { return sent < end || (fin_wanted && !fin_sent); }
    // settle waits for this on every outgoing stream before closing a released connection. A
    // stream that ngtcp2 closed counts as delivered as well.
    bool delivered() const { return closed || (fin_sent && acked >= end); }

    // Drops each front chunk that lies wholly below the acknowledged offset. Example: chunks of
    // 100 and 50 bytes at front_offset 0, then ack(120). The first chunk ends at 100, so it goes
    // and front_offset becomes 100. The second chunk ends at 150 and stays.
    void ack(std::uint64_t upto) {
        acked = std::max(acked, upto);
        while (!chunks.empty() && front_offset + chunks.front().size() <= acked) {
            front_offset += chunks.front().size();
            chunks.pop_front();
        }
    }

    // Vectors over the data not yet handed out; true when they reach the end.
    bool unsent(std::array<ngtcp2_vec, 16>& vecs, std::size_t& count) {
        // Example: chunks of 100 and 50 bytes, front_offset 0, sent 120. The first chunk ends at
        // 100, which is not past sent, so it is skipped. The second gets skip 20 and a 30-byte
        // vector, and the call returns true.
        count = 0;
        std::uint64_t offset = front_offset;
        for (auto& chunk : chunks) {
            const std::uint64_t chunk_end = offset + chunk.size();
            if (chunk_end > sent) {
                // More than 16 chunks still hold unsent data. Only the first 16 go out now, and
                // false keeps flush from setting FIN this round.
                if (count == vecs.size()) return false;
                const std::size_t skip =
                    sent > offset ? static_cast<std::size_t>(sent - offset) : 0;
                vecs[count++] = ngtcp2_vec{chunk.data() + skip, chunk.size() - skip};
            }
            offset = chunk_end;
        }
        return true;
    }
};

struct InStream {
    // Received bytes in order. `read` is the offset of the first byte the application has not
    // taken.
    std::vector<std::uint8_t> buffer;
    std::size_t read = 0;
    bool fin = false;
    bool reset = false;
    bool closed = false;    // ngtcp2 is done with it
    bool released = false;  // the application let go of it; what arrives is dropped

    // Bytes that read_here can hand out now, and what stats_here counts as buffered.
    std::size_t available() const { return buffer.size() - read; }
    void compact() {
        // Erases the consumed prefix only when more than 64 KiB was read and that is over half the
        // buffer, so the copy is amortised. Example: 100 KiB buffered and 70 KiB read, so 70 KiB
        // are erased and read becomes 0. With 40 KiB read, nothing happens.
        if (read > (64u << 10) && read * 2 > buffer.size()) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
            read = 0;
        }
    }
};

// Handshaking lasts until handshake_completed succeeds. Only close_conn sets Closed, and code
// checks for Closed before calling into the ngtcp2 connection again.
enum class Phase { Handshaking, Established, Closed };

// Only unidirectional streams are granted. The bidirectional count and windows are zero, so the
// peer can open no bidirectional stream.
void apply_limits(ngtcp2_transport_params& p, const ProtocolLimits& limits) {
    p.initial_max_streams_uni = std::min(limits.max_incoming_streams, kMaxStreamsParam);
    p.initial_max_stream_data_uni = std::min(limits.stream_window, kMaxWindowParam);
    p.initial_max_data = std::min(limits.connection_window, kMaxWindowParam);
    p.initial_max_streams_bidi = 0;
    p.initial_max_stream_data_bidi_local = 0;
    p.initial_max_stream_data_bidi_remote = 0;
}

// Whether two peers count as one remote address for the per-address cap: the same IPv4 address,
// or the same IPv6 /64 network (one host commonly holds a whole /64).
bool same_remote(const asio::ip::address& a, const asio::ip::address& b) {
    // Mixed families never match. Two IPv4 peers match only on an identical address.
    if (a.is_v4() && b.is_v4()) return a == b;
    if (a.is_v6() && b.is_v6()) {
        const auto x = a.to_v6().to_bytes();
        const auto y = b.to_v6().to_bytes();
        // The first 8 of the 16 bytes are the /64 prefix. Example: 2001:db8:1:2::5 and
        // 2001:db8:1:2::9 count as one remote.
        return std::equal(x.begin(), x.begin() + 8, y.begin());
    }
    return false;
}

}  // namespace

namespace detail {

// Per-connection state, shared by ngtcp2's callbacks (through user_data), the endpoint core and
// the application's handles (through ConnLease). It is used only on the endpoint's strand.
struct ConnState {
    // All three timers run their handlers on the strand, in order with packet handling and the
    // application's calls.
    ConnState(EndpointCore& owner, const Strand& strand, bool is_server)
        : core(&owner), server(is_server), expiry(strand), wake(strand), idle(strand) {
        // `wake` is set to expire at the far future. A wait on it then ends only when notify
        // cancels it.
        wake.expires_at(asio::steady_timer::time_point::max());
    }
    ConnState(const ConnState&) = delete;
    ConnState& operator=(const ConnState&) = delete;
    // Runs when the last owner lets go: conns, by_cid or a ConnLease. The ngtcp2 connection is
    // deleted before the GnuTLS session it was given.
    ~ConnState() {
        if (conn) ngtcp2_conn_del(conn);
        if (tls) gnutls_deinit(tls);
    }

    // Wakes every task waiting on this connection; they look again at what they wait for.
    void notify() { wake.cancel(); }
    // as_tuple turns the cancellation into a plain return, so the waiter simply loops and checks
    // its condition again. A wake-up that changed nothing does no harm.
    Task<void> changed() { co_await wake.async_wait(as_tuple(use_awaitable)); }

    EndpointCore* core;
    bool server;
    // GnuTLS gets this as the session pointer, and user_data points back here. That is how
    // ngtcp2_crypto, verify_peer and client_hello_hook find the connection from a session.
    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    asio::ip::udp::endpoint remote;
    std::string wanted_alpn;  // connecting side: the one protocol offered
    std::string expected_id;  // connecting side: the id the address names
    std::string remote_id;
    std::string alpn;
    // Set by verify_peer, client_hello_hook or handshake_completed. on_read_error then uses it as
    // the close reason instead of a generic one.
    std::string refusal;  // why our side refused the handshake
    Phase phase = Phase::Handshaking;
    std::string close_reason;
    // Set by ConnLease's destructor, or by start_handler when no route is left. settle closes a
    // connection only once this is set.
    bool released = false;               // no handle of the application is left
    // Incoming connections start at kNoStreams, and client_hello_hook replaces it with the chosen
    // protocol's limits. arm_idle reads idle_timeout from here.
    ProtocolLimits limits = kNoStreams;  // what this side allows the peer
    // When the peer last opened a stream or sent stream data (or the handshake completed).
    std::chrono::steady_clock::time_point last_activity;
    // `expiry` drives ngtcp2's own timers. `idle` enforces limits.idle_timeout.
    asio::steady_timer expiry;
    asio::steady_timer wake;
    asio::steady_timer idle;
    // Every key this connection holds in by_cid, so forget can remove them all.
    std::vector<std::string> cids;
    // Streams this side opened (out) and streams the peer opened (in), keyed by QUIC stream id.
    std::map<std::int64_t, OutStream> out;
    std::map<std::int64_t, InStream> in;
    // Filled by open_in and drained by accept_uni_here in arrival order.
    std::deque<std::int64_t> incoming;  // opened by the peer, not yet accepted

    // The peer's stream `id`, announced to accept_uni when it is new.
    InStream& open_in(std::int64_t id);
    // Forgets the peer's stream `id` once both ngtcp2 and the application are done with it, and
    // lets the peer open another in its place.
    void release_in(std::int64_t id);
    void touch() { last_activity = std::chrono::steady_clock::now(); }
};

// One UDP socket and every connection on it. Datagrams are routed to connections by destination
// connection id. Everything here runs on `strand` except `protocols`, which has its mutex, and the
// byte counters, which are atomic.
struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
    EndpointCore(const Executor& executor, EndpointConfig cfg)
        : strand(asio::make_strand(executor)), socket(strand), config(std::move(cfg)) {}
    EndpointCore(const EndpointCore&) = delete;
    EndpointCore& operator=(const EndpointCore&) = delete;

    Strand strand;
    asio::ip::udp::socket socket;
    EndpointConfig config;
    EndpointAddr addr;
    Credentials credentials;
    // datagram_bytes reads these from any thread without the strand.
    std::atomic<std::uint64_t> datagram_bytes_sent{0};
    std::atomic<std::uint64_t> datagram_bytes_received{0};
    asio::ip::udp::endpoint local;
    // `conns` owns the connections. `by_cid` maps each registered connection id to one of them.
    std::map<std::string, std::shared_ptr<ConnState>> by_cid;
    std::vector<std::shared_ptr<ConnState>> conns;
    // Set by close_all. After that no incoming connection is accepted, the receive loop ends, and
    // connect_here fails or stops.
    bool closed = false;

    // Written by routers on any thread, read by the handshake on the strand.
    std::mutex protocols_mutex;
    // One route per protocol name. A later install with the same name replaces the earlier route.
    std::map<std::string, Router::Route> protocols;

    // Returns a copy, so the caller can use the handler and limits after the lock is released.
    std::optional<Router::Route> route_for(const std::string& alpn) {
        std::lock_guard lock(protocols_mutex);
        auto it = protocols.find(alpn);
        if (it == protocols.end()) return std::nullopt;
        return it->second;
    }
    // Names in map order, that is sorted. A server offers this list over ALPN.
    std::vector<std::string> protocol_names() {
        std::lock_guard lock(protocols_mutex);
        std::vector<std::string> names;
        for (const auto& entry : protocols) names.push_back(entry.first);
        return names;
    }

    // Builders for handles, used by the free functions open_uni_here, accept_uni_here and
    // connect_here.
    static Connection make_connection(std::shared_ptr<ConnLease> lease) {
        return Connection(std::move(lease));
    }
    static SendStream make_send(std::shared_ptr<ConnLease> lease, std::int64_t id) {
        return SendStream(std::move(lease), id);
    }
    static RecvStream make_recv(std::shared_ptr<ConnLease> lease, std::int64_t id) {
        return RecvStream(std::move(lease), id);
    }

    // ---- connections -----------------------------------------------------------------------

    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
        // ngtcp2_crypto's callbacks use this to reach the ngtcp2 connection from the GnuTLS
        // session's conn_ref.
        return static_cast<ConnState*>(ref->user_data)->conn;
    }

    // The path points into `local` and `c.remote`. The const_casts exist only because ngtcp2_addr
    // takes non-const pointers.
    ngtcp2_path path_to(ConnState& c) {
        return ngtcp2_path{
            {const_cast<sockaddr*>(local.data()), static_cast<ngtcp2_socklen>(local.size())},
            {const_cast<sockaddr*>(c.remote.data()), static_cast<ngtcp2_socklen>(c.remote.size())},
            nullptr};
    }

    // Looks up the owning shared_ptr in conns. A connection that was already forgotten gets no new
    // routing entry, so closed connections stop collecting ids.
    void register_cid(ConnState& c, const std::string& key) {
        auto it = std::find_if(conns.begin(), conns.end(),
                               [&](const auto& held) { return held.get() == &c; });
        if (it == conns.end()) return;
        by_cid[key] = *it;
        c.cids.push_back(key);
    }

    // The order matters: ngtcp2_crypto sets up the session before the credentials and the ALPN
    // list are added. Any failure returns false, the caller forgets the connection, and the
    // destructor frees a partly made session.
    bool setup_tls(ConnState& c) {
        c.ref.get_conn = get_conn;
        c.ref.user_data = &c;
        if (gnutls_init(&c.tls, c.server ? GNUTLS_SERVER : GNUTLS_CLIENT) != 0) return false;
        const int configured = c.server ? ngtcp2_crypto_gnutls_configure_server_session(c.tls)
                                        : ngtcp2_crypto_gnutls_configure_client_session(c.tls);
        if (configured != 0) return false;
        if (!configure_session(c.tls, credentials)) return false;
        gnutls_session_set_ptr(c.tls, &c.ref);

        // A server offers every protocol registered at this moment. A client offers only the one
        // it asked for.
        std::vector<std::string> names =
            c.server ? protocol_names() : std::vector<std::string>{c.wanted_alpn};
        std::vector<gnutls_datum_t> offered;
        for (auto& name : names) {
            // The datums point into `names`, which stays alive until gnutls_alpn_set_protocols has
            // returned.
            offered.push_back({reinterpret_cast<unsigned char*>(name.data()),
                               static_cast<unsigned>(name.size())});
        }
        // GNUTLS_ALPN_MANDATORY makes the handshake fail unless the peers agree on one of the
        // offered protocols.
        if (gnutls_alpn_set_protocols(c.tls, offered.data(), static_cast<unsigned>(offered.size()),
                                      GNUTLS_ALPN_MANDATORY) != 0) {
            return false;
        }
        if (c.server) {
            // Requiring a client certificate lets verify_peer derive the connecting peer's key id
            // on the server too.
            gnutls_certificate_server_set_request(c.tls, GNUTLS_CERT_REQUIRE);
            // The hook runs after the ClientHello is processed, when the ALPN choice is already
            // known.
            gnutls_handshake_set_hook_function(c.tls, GNUTLS_HANDSHAKE_CLIENT_HELLO,
                                               GNUTLS_HOOK_POST, client_hello_hook);
        }
        return true;
    }

    // The certificate check of both sides (installed on the credentials, see identity.cpp).
    static int verify_peer(gnutls_session_t session) {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto* c = static_cast<ConnState*>(ref->user_data);
        std::optional<std::string> id = peer_key_id(session);
        if (!id) {
            c->refusal = "peer presented no Ed25519 certificate";
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        // A client accepts only the key id that the address it dialled names.
        if (!c->server && *id != c->expected_id) {
            c->refusal = "peer identity does not match the address";
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        // A server lets the chosen protocol's handler decide through admits(id). No selected ALPN,
        // or no route for it, means refusal.
        if (c->server) {
            gnutls_datum_t chosen{};
            std::shared_ptr<ProtocolHandler> handler;
            if (gnutls_alpn_get_selected_protocol(session, &chosen) == 0) {
                if (auto route = c->core->route_for(
                        std::string(reinterpret_cast<const char*>(chosen.data), chosen.size))) {
                    handler = route->handler;
                }
            }
            if (!handler || !handler->admits(*id)) {
                c->refusal = "peer is not admitted";
                return GNUTLS_E_CERTIFICATE_ERROR;
            }
        }
        // remote_id is set only on success. handshake_completed treats an empty one as a handshake
        // that was never checked.
        c->remote_id = std::move(*id);
        return 0;
    }

    static int client_hello_hook(gnutls_session_t session, unsigned, unsigned, unsigned,
                                 const gnutls_datum_t*) {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto* c = static_cast<ConnState*>(ref->user_data);
        gnutls_datum_t chosen{};
        if (gnutls_alpn_get_selected_protocol(session, &chosen) == 0) {
            std::string name(reinterpret_cast<const char*>(chosen.data), chosen.size);
            if (auto route = c->core->route_for(name)) {
                // The protocol's limits replace the "nothing" the connection started with; they
                // reach the peer in this handshake's encrypted extensions.
                ngtcp2_transport_params params = *ngtcp2_conn_get_local_transport_params(c->conn);
                apply_limits(params, route->limits);
                if (ngtcp2_conn_set_local_transport_params(c->conn, &params) != 0) {
                    c->refusal = "transport parameters could not be set";
                    return GNUTLS_E_INTERNAL_ERROR;
                }
                c->limits = route->limits;
                return 0;
            }
        }
        // Reached when no ALPN was selected or its route is gone. The handshake ends with
        // no_application_protocol.
        c->refusal = "no handler for the offered protocols";
        return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }

    // Servers and clients differ only in the initial and retry callbacks. The crypto callbacks
    // come from ngtcp2_crypto, and the rest feed this connection's stream state and call notify.
    static ngtcp2_callbacks callbacks(bool server) {
        ngtcp2_callbacks cb{};
        if (server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = [](std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
            random_bytes(dest, length);
        };
        // Makes a random id of the length ngtcp2 asks for, plus a random stateless reset token.
        // The id is registered in by_cid so packets sent to it route here.
        cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                      std::size_t length, void* user) {
            auto* c = static_cast<ConnState*>(user);
            random_bytes(cid->data, length);
            cid->datalen = length;
            random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
            c->core->register_cid(*c, cid_key(cid->data, length));
            return 0;
        };
        // Once ngtcp2 retires an id, packets to it no longer reach this connection.
        cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
            auto* c = static_cast<ConnState*>(user);
            const std::string key = cid_key(cid->data, cid->datalen);
            c->core->by_cid.erase(key);
            std::erase(c->cids, key);
            return 0;
        };
        // Returning NGTCP2_ERR_CALLBACK_FAILURE makes the current ngtcp2_conn_read_pkt fail.
        // on_read_error then closes the connection with `refusal` as the reason.
        cb.handshake_completed = [](ngtcp2_conn*, void* user) {
            auto* c = static_cast<ConnState*>(user);
            gnutls_datum_t chosen{};
            if (gnutls_alpn_get_selected_protocol(c->tls, &chosen) == 0) {
                c->alpn.assign(reinterpret_cast<const char*>(chosen.data), chosen.size);
            }
            // A client also insists on the protocol it offered. Example: it wanted "chat/1" but no
            // ALPN was agreed, so alpn stays empty and the check fails.
            if (c->remote_id.empty() || (!c->server && c->alpn != c->wanted_alpn)) {
                c->refusal = "handshake ended without a checked peer";
                return NGTCP2_ERR_CALLBACK_FAILURE;
            }
            c->phase = Phase::Established;
            c->touch();
            c->core->arm_idle(*c);
            // Servers hand the connection to the route's handler. A connecting client waits in
            // connect_here and resumes through notify.
            if (c->server) c->core->start_handler(*c);
            c->notify();
            return 0;
        };
        // The peer sending stream data counts as activity for the idle timeout. open_in also
        // creates the stream here when stream_open did not.
        cb.recv_stream_data = [](ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id,
                                 std::uint64_t, const std::uint8_t* data, std::size_t length,
                                 void* user, void*) {
            auto* c = static_cast<ConnState*>(user);
            c->touch();
            InStream& stream = c->open_in(id);
            // Only the connection-level window is given back. The stream is no longer read, so its
            // own window does not matter.
            if (stream.released) {
                // Nobody reads it any more: the bytes go, and so does their claim on the window.
                ngtcp2_conn_extend_max_offset(conn, length);
            } else {
                stream.buffer.insert(stream.buffer.end(), data, data + length);
            }
            if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
                stream.fin = true;
                // A stream the application already released can be forgotten now, which returns
                // one stream credit to the peer.
                c->release_in(id);
            }
            c->notify();
            return 0;
        };
        // The peer opening a stream queues it for accept_uni and counts as activity.
        cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) {
            auto* c = static_cast<ConnState*>(user);
            c->touch();
            c->open_in(id);
            c->notify();
            return 0;
        };
        cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                         std::uint64_t length, void* user, void*) {
            auto* c = static_cast<ConnState*>(user);
            // The acknowledged range ends at offset + length, and ack frees the chunks below that.
            if (auto it = c->out.find(id); it != c->out.end()) it->second.ack(offset + length);
            c->notify();
            return 0;
        };
        // ngtcp2 is done with the stream. An incoming stream closed without FIN counts as reset,
        // so a waiting read fails with "stream reset by peer".
        cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t,
                             void* user, void*) {
            auto* c = static_cast<ConnState*>(user);
            if (auto it = c->out.find(id); it != c->out.end()) it->second.closed = true;
            if (auto it = c->in.find(id); it != c->in.end()) {
                if (!it->second.fin) it->second.reset = true;
                it->second.closed = true;
                c->release_in(id);
            }
            c->notify();
            return 0;
        };
        // Readers fail once the buffered bytes run out. release_in forgets the stream if the
        // application already let go of it.
        cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t,
                             void* user, void*) {
            auto* c = static_cast<ConnState*>(user);
            if (auto it = c->in.find(id); it != c->in.end()) {
                it->second.reset = true;
                c->release_in(id);
            }
            c->notify();
            return 0;
        };
        // write_here and finish_here then fail, and flush no longer picks the stream.
        cb.stream_stop_sending = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user,
                                    void*) {
            auto* c = static_cast<ConnState*>(user);
            if (auto it = c->out.find(id); it != c->out.end()) it->second.stopped = true;
            c->notify();
            return 0;
        };
        // The peer granted more streams. This wakes open_uni_here, which waits on
        // NGTCP2_ERR_STREAM_ID_BLOCKED.
        cb.extend_max_local_streams_uni = [](ngtcp2_conn*, std::uint64_t, void* user) {
            static_cast<ConnState*>(user)->notify();
            return 0;
        };
        return cb;
    }

    // The handshake timeout comes from the config and is at least 1 ms after to_ngtcp2.
    ngtcp2_settings settings() const {
        ngtcp2_settings s;
        ngtcp2_settings_default(&s);
        s.initial_ts = now_ns();
        s.handshake_timeout = to_ngtcp2(config.handshake_timeout);
        return s;
    }

    // Both directions get the same configured idle timeout. The stream and window fields come from
    // `limits`.
    ngtcp2_transport_params params(const ProtocolLimits& limits) const {
        ngtcp2_transport_params p;
        ngtcp2_transport_params_default(&p);
        apply_limits(p, limits);
        p.max_idle_timeout = to_ngtcp2(config.idle_timeout);
        return p;
    }

    // Creates and registers an outgoing connection. It only prepares the connection; connect_here
    // sends its first packet with flush.
    Result<std::shared_ptr<ConnState>> new_client(const asio::ip::udp::endpoint& remote,
                                                  const std::string& id, const std::string& alpn,
                                                  const ProtocolLimits& limits) {
        auto c = std::make_shared<ConnState>(*this, strand, false);
        c->remote = remote;
        c->expected_id = id;
        c->wanted_alpn = alpn;
        c->limits = limits;
        ngtcp2_cid dcid{};
        ngtcp2_cid scid{};
        // 18 random bytes for the initial destination id. That lies within QUIC's 8 to 20 bytes
        // for a client's first id.
        dcid.datalen = 18;
        scid.datalen = kCidLength;
        random_bytes(dcid.data, dcid.datalen);
        random_bytes(scid.data, scid.datalen);
        const ngtcp2_settings s = settings();
        const ngtcp2_transport_params p = params(limits);
        const ngtcp2_callbacks cb = callbacks(false);
        const ngtcp2_path path = path_to(*c);
        // The connection joins conns before ngtcp2 is created, so register_cid finds it if a
        // callback registers an id during setup.
        conns.push_back(c);
        if (ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p,
                                   nullptr, c.get()) != 0 ||
            !setup_tls(*c)) {
            // forget removes the connection from conns. `c` is the last owner, so leaving destroys
            // it and frees whatever was created.
            forget(c);
            return fail("connection could not be set up");
        }
        ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
        ngtcp2_conn_set_keep_alive_timeout(c->conn, to_ngtcp2(config.keep_alive));
        // The server addresses its replies to this source id, so registering it routes them here.
        register_cid(*c, cid_key(scid.data, scid.datalen));
        return c;
    }

    // Creates the server side for a client's first packet. It returns null on failure, and
    // on_datagram then drops the packet.
    std::shared_ptr<ConnState> new_server(const ngtcp2_pkt_hd& hd,
                                          const asio::ip::udp::endpoint& from) {
        auto c = std::make_shared<ConnState>(*this, strand, true);
        c->remote = from;
        ngtcp2_cid scid{};
        scid.datalen = kCidLength;
        random_bytes(scid.data, scid.datalen);
        const ngtcp2_settings s = settings();
        // The connection starts with no streams. client_hello_hook raises the limits once the
        // protocol is known.
        ngtcp2_transport_params p = params(kNoStreams);
        // original_dcid echoes the id the client chose, which QUIC requires in a server's
        // parameters.
        p.original_dcid = hd.dcid;
        p.stateless_reset_token_present = 1;
        random_bytes(p.stateless_reset_token, sizeof p.stateless_reset_token);
        const ngtcp2_callbacks cb = callbacks(true);
        const ngtcp2_path path = path_to(*c);
        conns.push_back(c);
        if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &cb, &s, &p,
                                   nullptr, c.get()) != 0 ||
            !setup_tls(*c)) {
            forget(c);
            return nullptr;
        }
        ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
        ngtcp2_conn_set_keep_alive_timeout(c->conn, to_ngtcp2(config.keep_alive));
        // Further client packets still carry the client's chosen id until the server's id reaches
        // it, so both ids route to this connection.
        register_cid(*c, cid_key(hd.dcid.data, hd.dcid.datalen));
        register_cid(*c, cid_key(scid.data, scid.datalen));
        return c;
    }

    // ---- packets -----------------------------------------------------------------------------

    void send_packet(ConnState& c, const std::uint8_t* data, std::size_t length) {
        asio::error_code ignored;
        // A full socket buffer drops the packet; QUIC sends it again.
        const std::size_t sent = socket.send_to(asio::buffer(data, length), c.remote, 0, ignored);
        datagram_bytes_sent += sent;
    }

    // Routes one datagram. A known destination id goes to its connection. Otherwise the packet may
    // open a new incoming connection. After reading, flush sends what ngtcp2 has ready and settle
    // may close a released connection.
    void on_datagram(const std::uint8_t* data, std::size_t length,
                     const asio::ip::udp::endpoint& from) {
        ngtcp2_version_cid vc{};
        // A datagram that is not a QUIC packet is dropped.
        if (ngtcp2_pkt_decode_version_cid(&vc, data, length, kCidLength) != 0) return;
        std::shared_ptr<ConnState> c;
        if (auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid.end()) {
            c = it->second;
        } else {
            ngtcp2_pkt_hd hd{};
            // ngtcp2_accept takes only a client's first packet. A closed endpoint accepts no new
            // connection.
            if (closed || ngtcp2_accept(&hd, data, length) != 0) return;
            if (!admits(from)) {
                refuse(hd, from);
                return;
            }
            c = new_server(hd, from);
            if (!c) return;
        }
        if (c->phase == Phase::Closed) return;
        ngtcp2_path path = path_to(*c);
        // The actual sender replaces the stored remote in the path, so ngtcp2 sees a change of
        // address. The copy exists because `from` is const and the path needs a non-const pointer.
        asio::ip::udp::endpoint sender = from;
        path.remote = {sender.data(), static_cast<ngtcp2_socklen>(sender.size())};
        ngtcp2_pkt_info info{};
        const int rv = ngtcp2_conn_read_pkt(c->conn, &path, &info, data, length, now_ns());
        if (rv != 0) {
            on_read_error(c, rv);
            return;
        }
        flush(c);
        settle(c);
    }

    // Whether a new incoming connection from `from` stays within the caps.
    bool admits(const asio::ip::udp::endpoint& from) const {
        std::size_t total = 0;
        std::size_t same = 0;
        std::size_t handshaking = 0;
        for (const auto& c : conns) {
            if (!c->server) continue;
            ++total;
            if (same_remote(c->remote.address(), from.address())) ++same;
            if (c->phase == Phase::Handshaking) ++handshaking;
        }
        return total < config.max_incoming_connections && same < config.max_incoming_per_address &&
               handshaking < config.max_incoming_handshakes;
    }

    // Answers a client's first packet with CONNECTION_REFUSED, keeping nothing. The answer is
    // smaller than the padded packet it answers.
    void refuse(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from) {
        std::array<std::uint8_t, kMaxPacket> packet{};
        const ngtcp2_ssize n =
            ngtcp2_crypto_write_connection_close(packet.data(), packet.size(), hd.version, &hd.scid,
                                                 &hd.dcid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
        if (n <= 0) return;
        asio::error_code ignored;
        datagram_bytes_sent +=
            socket.send_to(asio::buffer(packet.data(), static_cast<std::size_t>(n)), from, 0, ignored);
    }

    // Maps a read failure to a close. Only the crypto error and the generic failure send a close
    // frame to the peer.
    void on_read_error(const std::shared_ptr<ConnState>& c, int rv) {
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        switch (rv) {
            // Draining means the peer closed. Nothing is sent back, and the reason tells a refused
            // handshake from a closed connection.
            case NGTCP2_ERR_DRAINING:
                close_conn(c,
                           c->phase == Phase::Handshaking ? "handshake refused by peer"
                                                          : "connection closed by peer",
                           nullptr);
                return;
            case NGTCP2_ERR_DROP_CONN:
                close_conn(c, "connection dropped", nullptr);
                return;
            case NGTCP2_ERR_CRYPTO:
                // The TLS alert goes to the peer as the transport error. The local reason prefers
                // the refusal our own checks recorded.
                ngtcp2_connection_close_error_set_transport_error_tls_alert(
                    &error, ngtcp2_conn_get_tls_alert(c->conn), nullptr, 0);
                close_conn(c, c->refusal.empty() ? "handshake failed" : c->refusal, &error);
                return;
            default:
                ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
                close_conn(c, c->refusal.empty() ? "connection failed" : c->refusal, &error);
                return;
        }
    }

    // Ends the connection: tells the peer when `error` is given, wakes every waiting task and
    // forgets the connection. Handles still held keep its state, which reports `reason`.
    void close_conn(const std::shared_ptr<ConnState>& c, std::string reason,
                    const ngtcp2_connection_close_error* error) {
        // Closing happens once. Later calls, such as settle after close_by_application, do
        // nothing.
        if (c->phase == Phase::Closed) return;
        // A close frame is written only when ngtcp2 is not already closing or draining.
        if (error && !ngtcp2_conn_is_in_closing_period(c->conn) &&
            !ngtcp2_conn_is_in_draining_period(c->conn)) {
            std::array<std::uint8_t, kMaxPacket> packet{};
            ngtcp2_path_storage ps;
            ngtcp2_path_storage_zero(&ps);
            ngtcp2_pkt_info info{};
            const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
                c->conn, &ps.path, &info, packet.data(), packet.size(), error, now_ns());
            if (n > 0) send_packet(*c, packet.data(), static_cast<std::size_t>(n));
        }
        c->phase = Phase::Closed;
        c->close_reason = std::move(reason);
        c->expiry.cancel();
        c->idle.cancel();
        // Forget comes before notify, so woken tasks find the connection Closed and no longer
        // routable. Handles keep the ConnState itself alive.
        forget(c);
        c->notify();
    }

    void forget(const std::shared_ptr<ConnState>& c) {
        for (const auto& key : c->cids) by_cid.erase(key);
        c->cids.clear();
        std::erase(conns, c);
    }

    // Closes with application error code 0 and no reason phrase on the wire. `reason` is what
    // local handles report.
    void close_by_application(const std::shared_ptr<ConnState>& c, std::string reason) {
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
        close_conn(c, std::move(reason), &error);
    }

    // Closes a connection the application let go of once its written data is delivered.
    void settle(const std::shared_ptr<ConnState>& c) {
        // Only released connections are closed here. A handshaking one closes at once. An
        // established one waits until every outgoing stream is delivered.
        if (!c->released || c->phase == Phase::Closed) return;
        const bool delivered = std::all_of(c->out.begin(), c->out.end(), [](const auto& entry) {
            return entry.second.delivered();
        });
        if (c->phase == Phase::Handshaking || delivered)
            close_by_application(c, "connection closed");
    }

    // Writes packets until ngtcp2 has nothing more. Each round offers the first stream in id order
    // with data pending, unless it is stopped or already blocked this call. Coalesced packets
    // continue across rounds, and the round cap bounds the loop.
    void flush(const std::shared_ptr<ConnState>& cp) {
        ConnState& c = *cp;
        if (c.phase == Phase::Closed) return;
        std::array<std::uint8_t, kMaxPacket> packet{};
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        std::vector<std::int64_t> blocked;
        const ngtcp2_tstamp now = now_ns();
        for (int rounds = 0; rounds < 100000; ++rounds) {
            OutStream* stream = nullptr;
            std::int64_t id = -1;
            // Stream data is offered only after the handshake. Before that id stays -1 and ngtcp2
            // writes handshake or control packets only.
            if (c.phase == Phase::Established) {
                for (auto& [sid, candidate] : c.out) {
                    if (candidate.pending() && !candidate.stopped &&
                        std::find(blocked.begin(), blocked.end(), sid) == blocked.end()) {
                        stream = &candidate;
                        id = sid;
                        break;
                    }
                }
            }
            std::array<ngtcp2_vec, 16> vecs{};
            std::size_t count = 0;
            bool fin = false;
            // FIN is set only when the vectors reach the end of the written data and the
            // application asked to finish.
            if (stream) fin = stream->unsent(vecs, count) && stream->fin_wanted;
            const std::uint32_t flags =
                NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
            // ngtcp2 leaves -1 when it took no stream data this round.
            ngtcp2_ssize accepted = -1;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(
                c.conn, &ps.path, &info, packet.data(), packet.size(), &accepted, flags, id,
                count ? vecs.data() : nullptr, count, now);
            if (stream && accepted >= 0) {
                stream->sent += static_cast<std::uint64_t>(accepted);
                // The FIN went out only if ngtcp2 took everything up to `end` in this call.
                if (fin && stream->sent == stream->end) stream->fin_sent = true;
            }
            if (n == NGTCP2_ERR_WRITE_MORE) {
                // A packet that is not full yet gets filled further. A stream that gave nothing is
                // skipped for the rest of this call so the loop moves on.
                if (stream && accepted < 0) blocked.push_back(id);
                continue;
            }
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                // Flow control only blocks the stream for this call. A stream that is shut for
                // writing or gone is marked stopped, so writes to it fail.
                if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED && stream) stream->stopped = true;
                blocked.push_back(id);
                continue;
            }
            if (n < 0) {
                ngtcp2_connection_close_error error;
                ngtcp2_connection_close_error_default(&error);
                ngtcp2_connection_close_error_set_transport_error_liberr(
                    &error, static_cast<int>(n), nullptr, 0);
                close_conn(cp, "connection failed", &error);
                return;
            }
            // Zero means ngtcp2 has nothing more to send now.
            if (n == 0) break;
            send_packet(c, packet.data(), static_cast<std::size_t>(n));
        }
        // Sending changes ngtcp2's timers, so the expiry is set again after each flush.
        arm_expiry(cp);
    }

    void arm_expiry(const std::shared_ptr<ConnState>& c) {
        // UINT64_MAX means no timer is due, and a pending wait is cancelled.
        const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(c->conn);
        if (expiry == UINT64_MAX) {
            c->expiry.cancel();
            return;
        }
        c->expiry.expires_at(
            asio::steady_timer::time_point(std::chrono::duration_cast<asio::steady_timer::duration>(
                std::chrono::nanoseconds(expiry))));
        // Weak pointers mean a pending timer keeps neither the core nor the connection alive. A
        // cancelled wait does nothing.
        c->expiry.async_wait([weak_core = weak_from_this(),
                              weak = std::weak_ptr<ConnState>(c)](const asio::error_code& ec) {
            if (ec) return;
            auto core = weak_core.lock();
            auto conn = weak.lock();
            if (core && conn) core->on_expiry(conn);
        });
    }

    // Closes the connection once the peer has been quiet for the limit's idle time.
    void arm_idle(ConnState& c) {
        // A zero or negative idle_timeout turns this off. Only established connections are
        // watched.
        if (c.limits.idle_timeout.count() <= 0 || c.phase != Phase::Established) return;
        auto it = std::find_if(conns.begin(), conns.end(),
                               [&](const auto& held) { return held.get() == &c; });
        if (it == conns.end()) return;
        c.idle.expires_at(c.last_activity + c.limits.idle_timeout);
        c.idle.async_wait([weak_core = weak_from_this(),
                           weak = std::weak_ptr<ConnState>(*it)](const asio::error_code& ec) {
            if (ec) return;
            auto core = weak_core.lock();
            auto conn = weak.lock();
            if (!core || !conn || conn->phase != Phase::Established) return;
            if (std::chrono::steady_clock::now() - conn->last_activity >=
                conn->limits.idle_timeout) {
                core->close_by_application(conn, "connection idle");
            } else {
                core->arm_idle(*conn);
            }
        });
    }

    // Lets ngtcp2 handle its due timers, such as retransmission. Idle and handshake timeouts close
    // without a frame to the peer. Otherwise whatever ngtcp2 now has is sent.
    void on_expiry(const std::shared_ptr<ConnState>& c) {
        if (c->phase == Phase::Closed) return;
        const int rv = ngtcp2_conn_handle_expiry(c->conn, now_ns());
        if (rv == NGTCP2_ERR_IDLE_CLOSE) {
            close_conn(c, "connection timed out", nullptr);
            return;
        }
        if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            close_conn(c, "handshake timed out", nullptr);
            return;
        }
        if (rv != 0) {
            close_conn(c, "connection failed", nullptr);
            return;
        }
        flush(c);
    }

    Task<void> receive_loop() {
        // `self` keeps the core alive while the loop runs, even after the Endpoint handle is gone.
        auto self = shared_from_this();
        // 64 KiB holds any UDP datagram this socket can receive.
        std::vector<std::uint8_t> buffer(65536);
        asio::ip::udp::endpoint from;
        for (;;) {
            auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from,
                                                              as_tuple(use_awaitable));
            // The loop ends when the endpoint closes or the socket is closed. Other receive errors
            // are skipped.
            if (closed || ec == asio::error::operation_aborted || !socket.is_open()) co_return;
            if (ec) continue;
            datagram_bytes_received += n;
            on_datagram(buffer.data(), n, from);
        }
    }

    // ---- handing connections to the application ----------------------------------------------

    static Task<void> run_handler(std::shared_ptr<ProtocolHandler> handler, Connection connection) {
        (void)co_await handler->accept(std::move(connection));
    }

    // Runs inside ngtcp2's handshake_completed callback. Posting defers the handler until
    // ngtcp2_conn_read_pkt and this packet's flush have returned.
    void start_handler(ConnState& c) {
        auto it = std::find_if(conns.begin(), conns.end(),
                               [&](const auto& held) { return held.get() == &c; });
        if (it == conns.end()) return;
        auto route = route_for(c.alpn);
        if (!route) {
            // The router went since the hello was checked: nobody will take the connection, so
            // it closes once this packet is handled.
            c.released = true;
            return;
        }
        auto handler = std::move(route->handler);
        // The lease keeps the core and the connection alive while the handler holds the
        // Connection.
        Connection connection(std::make_shared<ConnLease>(shared_from_this(), *it));
        asio::post(strand, [strand = strand, handler, connection]() mutable {
            asio::co_spawn(strand, run_handler(std::move(handler), std::move(connection)),
                           asio::detached);
        });
    }

    // Clearing the routes first makes any handshake still in progress find no protocol. The loop
    // walks a copy because close_conn removes entries from conns.
    void close_all() {
        closed = true;
        {
            std::lock_guard lock(protocols_mutex);
            protocols.clear();
        }
        for (auto c : std::vector<std::shared_ptr<ConnState>>(conns))
            close_by_application(c, "endpoint closed");
        asio::error_code ignored;
        socket.close(ignored);
    }
};

// Shared by a Connection and every stream handle made from it. When the last of them goes, the
// connection is marked released and settle may close it.
struct ConnLease {
    ConnLease(std::shared_ptr<EndpointCore> endpoint, std::shared_ptr<ConnState> connection)
        : core(std::move(endpoint)), conn(std::move(connection)) {}
    ConnLease(const ConnLease&) = delete;
    ConnLease& operator=(const ConnLease&) = delete;
    ~ConnLease() {
        // The destructor may run on any thread, so the state is changed on the strand. The
        // lambda's copies keep both objects alive until then.
        asio::post(core->strand, [core = core, conn = conn] {
            conn->released = true;
            core->settle(conn);
        });
    }

    std::shared_ptr<EndpointCore> core;
    std::shared_ptr<ConnState> conn;
};

// A new id is queued for accept_uni. An id already present returns its stream unchanged.
InStream& ConnState::open_in(std::int64_t id) {
    auto [it, inserted] = in.try_emplace(id);
    if (inserted) incoming.push_back(id);
    return it->second;
}

// The entry is erased only when the application released it and the peer's side ended. Each erase
// grants the peer one more stream. Example: with max_incoming_streams 8, the peer can have 8
// streams that are open or unreleased at once.
void ConnState::release_in(std::int64_t id) {
    auto it = in.find(id);
    if (it == in.end()) return;
    const InStream& stream = it->second;
    // Ended on the peer's side: nothing more can arrive on it. (ngtcp2 0.12 keeps its own record
    // of a finished incoming stream until the connection ends, so its close is not waited for.)
    const bool ended = stream.fin || stream.reset || stream.closed;
    if (!stream.released || !ended) return;
    in.erase(it);
    if (phase != Phase::Closed) ngtcp2_conn_extend_max_streams_uni(conn, 1);
}

}  // namespace detail

using detail::ConnLease;
using detail::ConnState;
using detail::EndpointCore;

// ---- Connection -------------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<ConnLease> lease) : lease_(std::move(lease)) {}

// A reference into the shared state, valid while this Connection holds its lease.
const std::string& Connection::remote_id() const {
    return lease_->conn->remote_id;
}
const std::string& Connection::alpn() const {
    return lease_->conn->alpn;
}

namespace {

Task<Result<SendStream>> open_uni_here(std::shared_ptr<ConnLease> lease);
Task<Result<RecvStream>> accept_uni_here(std::shared_ptr<ConnLease> lease);

}  // namespace

// The copied lease keeps the connection alive across the suspension, even if this Connection is
// moved from.
Task<Result<SendStream>> Connection::open_uni() {
    auto lease = lease_;
    co_return co_await on_strand(lease->core->strand, open_uni_here(lease));
}

Task<Result<RecvStream>> Connection::accept_uni() {
    auto lease = lease_;
    co_return co_await on_strand(lease->core->strand, accept_uni_here(lease));
}

namespace {

// Closes at once with application code 0, without waiting for outgoing data to be acknowledged.
Task<void> close_here(std::shared_ptr<ConnLease> lease) {
    lease->core->close_by_application(lease->conn, "connection closed");
    co_return;
}

}  // namespace

Task<void> Connection::close() {
    auto lease = lease_;
    co_await on_strand(lease->core->strand, close_here(lease));
}

// ---- streams ----------------------------------------------------------------------------------

SendStream::SendStream(std::shared_ptr<ConnLease> lease, std::int64_t id)
    : lease_(std::move(lease)), id_(id) {}

RecvStream::RecvStream(std::shared_ptr<ConnLease> lease, std::int64_t id)
    : lease_(std::move(lease)), id_(id) {}

// A moved-from stream has no lease and id -1. Its destructor and reads check for the missing
// lease.
RecvStream::RecvStream(RecvStream&& other) noexcept
    : lease_(std::move(other.lease_)), id_(std::exchange(other.id_, -1)) {}

RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
    if (this != &other) {
        // `gone` takes this stream's old state, and its destructor releases that stream before the
        // new one is taken over.
        RecvStream gone(std::move(*this));
        lease_ = std::move(other.lease_);
        id_ = std::exchange(other.id_, -1);
    }
    return *this;
}

// The stream is released on the strand. Its buffer is dropped and the connection window for unread
// bytes is given back. A stream the peer has not ended is told to stop sending with code 0. Then
// the entry may be forgotten, and flush sends the window and stop frames.
RecvStream::~RecvStream() {
    if (!lease_) return;
    asio::post(lease_->core->strand, [lease = lease_, id = id_] {
        ConnState& c = *lease->conn;
        auto it = c.in.find(id);
        if (it == c.in.end()) return;
        InStream& stream = it->second;
        const bool ended = stream.fin || stream.reset;
        const std::size_t unread = stream.available();
        stream.released = true;
        stream.buffer = {};
        stream.read = 0;
        if (c.phase != Phase::Closed) {
            // Unread bytes no longer hold the connection's window.
            if (unread > 0) ngtcp2_conn_extend_max_offset(c.conn, unread);
            if (!ended) ngtcp2_conn_shutdown_stream_read(c.conn, id, 0);
        }
        c.release_in(id);
        lease->core->flush(lease->conn);
    });
}

namespace {

// Waits for stream credit. NGTCP2_ERR_STREAM_ID_BLOCKED clears when the peer raises its limit,
// which extend_max_local_streams_uni signals. Any other error fails at once.
Task<Result<SendStream>> open_uni_here(std::shared_ptr<ConnLease> lease) {
    ConnState& c = *lease->conn;
    for (;;) {
        if (c.phase == Phase::Closed) co_return fail(c.close_reason);
        std::int64_t id = -1;
        const int rv = ngtcp2_conn_open_uni_stream(c.conn, &id, nullptr);
        if (rv == 0) {
            // The outgoing record exists before the handle is returned, so the first write_here
            // finds it.
            c.out.try_emplace(id);
            co_return EndpointCore::make_send(lease, id);
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return fail("stream could not be opened");
        co_await c.changed();
    }
}

Task<Result<RecvStream>> accept_uni_here(std::shared_ptr<ConnLease> lease) {
    ConnState& c = *lease->conn;
    for (;;) {
        // Streams queued before a close can still be accepted, and their buffered bytes read.
        if (!c.incoming.empty()) {
            const std::int64_t id = c.incoming.front();
            c.incoming.pop_front();
            co_return EndpointCore::make_recv(lease, id);
        }
        if (c.phase == Phase::Closed) co_return fail(c.close_reason);
        co_await c.changed();
    }
}

Task<Result<void>> write_here(std::shared_ptr<ConnLease> lease, std::int64_t id,
                              std::span<const std::uint8_t> bytes) {
    ConnState& c = *lease->conn;
    for (;;) {
        if (c.phase == Phase::Closed) co_return fail(c.close_reason);
        auto it = c.out.find(id);
        if (it == c.out.end() || it->second.closed || it->second.stopped) {
            co_return fail("stream stopped by peer");
        }
        OutStream& stream = it->second;
        if (stream.fin_wanted) co_return fail("stream is finished");
        if (stream.end - stream.acked < kSendBufferLimit) {
            // An empty write succeeds without adding a chunk.
            if (!bytes.empty()) {
                // The bytes are copied here, so the caller's span needs to live only until this
                // call returns.
                stream.chunks.emplace_back(bytes.begin(), bytes.end());
                stream.end += bytes.size();
                lease->core->flush(lease->conn);
            }
            co_return Result<void>();
        }
        co_await c.changed();
    }
}

// Marks the stream to finish. flush sends the FIN once all written data has been handed over, and
// later write_here calls fail with "stream is finished".
Task<Result<void>> finish_here(std::shared_ptr<ConnLease> lease, std::int64_t id) {
    ConnState& c = *lease->conn;
    if (c.phase == Phase::Closed) co_return fail(c.close_reason);
    auto it = c.out.find(id);
    if (it == c.out.end() || it->second.closed || it->second.stopped) {
        co_return fail("stream stopped by peer");
    }
    it->second.fin_wanted = true;
    lease->core->flush(lease->conn);
    co_return Result<void>();
}

// Hands `length` bytes of the stream to `sink` as they arrive (sink(pointer, count)), giving the
// peer's window back for each piece.
template <class Sink>
Task<Result<void>> read_here(std::shared_ptr<ConnLease> lease, std::int64_t id, std::size_t length,
                             Sink sink) {
    // Buffered bytes are handed out before a reset, FIN or close is reported. Example: 10 bytes
    // asked for, 6 buffered and FIN received, so 6 go to the sink and then "stream finished early"
    // is returned.
    ConnState& c = *lease->conn;
    std::size_t done = 0;
    for (;;) {
        auto it = c.in.find(id);
        if (it == c.in.end() || it->second.released) co_return fail("stream is gone");
        InStream& stream = it->second;
        const std::size_t take = std::min(stream.available(), length - done);
        if (take > 0) {
            sink(stream.buffer.data() + stream.read, take);
            stream.read += take;
            done += take;
            stream.compact();
            if (c.phase != Phase::Closed) {
                // Both windows are given back by what was read. The following flush sends the
                // updates so the peer can send more.
                ngtcp2_conn_extend_max_stream_offset(c.conn, id, take);
                ngtcp2_conn_extend_max_offset(c.conn, take);
                lease->core->flush(lease->conn);
            }
        }
        // A length of 0 succeeds at once.
        if (done == length) co_return Result<void>();
        if (stream.reset) co_return fail("stream reset by peer");
        if (stream.fin) co_return fail("stream finished early");
        if (c.phase == Phase::Closed) co_return fail(c.close_reason);
        co_await c.changed();
    }
}

// The sink captures `filled` and `out` by reference. They live in this coroutine's frame, which
// outlives the awaited read.
Task<Result<void>> read_exact_here(std::shared_ptr<ConnLease> lease, std::int64_t id,
                                   std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    co_return co_await read_here(std::move(lease), id, out.size(),
                                 [&](const std::uint8_t* data, std::size_t count) {
                                     std::memcpy(out.data() + filled, data, count);
                                     filled += count;
                                 });
}

// Appends to `out`, so bytes already there stay. After a failure `out` keeps whatever part was
// read.
Task<Result<void>> read_into_here(std::shared_ptr<ConnLease> lease, std::int64_t id,
                                  std::vector<std::uint8_t>& out, std::size_t length) {
    co_return co_await read_here(std::move(lease), id, length,
                                 [&](const std::uint8_t* data, std::size_t count) {
                                     out.insert(out.end(), data, data + count);
                                 });
}

}  // namespace

Task<Result<void>> SendStream::write_all(std::span<const std::uint8_t> bytes) {
    auto lease = lease_;
    // bytes is not copied until write_here runs on the strand, so it has to outlive this awaited
    // call.
    co_return co_await on_strand(lease->core->strand, write_here(lease, id_, bytes));
}

Task<Result<void>> SendStream::finish() {
    auto lease = lease_;
    co_return co_await on_strand(lease->core->strand, finish_here(lease, id_));
}

Task<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out) {
    // Reading from a moved-from stream fails without touching the strand.
    if (!lease_) co_return fail("stream is gone");
    auto lease = lease_;
    co_return co_await on_strand(lease->core->strand, read_exact_here(lease, id_, out));
}

Task<Result<void>> RecvStream::read_into(std::vector<std::uint8_t>& out, std::size_t length) {
    if (!lease_) co_return fail("stream is gone");
    auto lease = lease_;
    co_return co_await on_strand(lease->core->strand, read_into_here(lease, id_, out, length));
}

// ---- Endpoint ---------------------------------------------------------------------------------

namespace {

// Tries the addresses in order and returns the first connection that completes its handshake. Text
// that does not parse, and addresses of the other family than the socket, are skipped. The error
// returned is that of the last failed attempt, or "no usable address" when none was tried.
Task<Result<Connection>> connect_here(std::shared_ptr<EndpointCore> core, EndpointAddr addr,
                                      std::string alpn, ProtocolLimits limits) {
    if (core->closed) co_return fail("endpoint is closed");
    if (!is_endpoint_id(addr.id)) co_return fail("endpoint id is not 64 lower-case hex digits");
    Error last{"endpoint address has no usable address"};
    for (const auto& text : addr.addrs) {
        const auto socket_addr = parse_socket_addr(text);
        if (!socket_addr) continue;
        asio::error_code ec;
        auto address = asio::ip::make_address(socket_addr->host, ec);
        if (ec) continue;
        // A socket bound to the IPv6 wildcard also serves IPv4, through mapped addresses.
        if (core->local.address().is_v6() && address.is_v4()) {
            address = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
        }
        // An IPv6 address cannot be reached from an IPv4 socket, so it is skipped.
        if (address.is_v6() != core->local.address().is_v6()) continue;
        auto created = core->new_client(asio::ip::udp::endpoint(address, socket_addr->port),
                                        addr.id, alpn, limits);
        if (!created) {
            last = created.error();
            continue;
        }
        std::shared_ptr<ConnState> c = std::move(*created);
        core->flush(c);
        while (c->phase == Phase::Handshaking) co_await c->changed();
        if (c->phase == Phase::Established)
            co_return EndpointCore::make_connection(std::make_shared<ConnLease>(core, c));
        last = Error{c->close_reason};
        // Once the endpoint is closed, no further address is tried.
        if (core->closed) break;
    }
    co_return welm::unexpected(std::move(last));
}

Task<void> close_endpoint_here(std::shared_ptr<EndpointCore> core) {
    core->close_all();
    co_return;
}

// Counts on the strand, so the maps are not read while they change. Only bytes not yet read count
// as buffered.
Task<EndpointStats> stats_here(std::shared_ptr<EndpointCore> core) {
    EndpointStats stats;
    for (const auto& c : core->conns) {
        if (c->server) {
            ++stats.incoming_connections;
            if (c->phase == Phase::Handshaking) ++stats.incoming_handshakes;
        } else {
            ++stats.outgoing_connections;
        }
        for (const auto& entry : c->in) stats.buffered_bytes += entry.second.available();
    }
    co_return stats;
}

}  // namespace

// Loads or makes the identity, builds the credentials with verify_peer as the certificate check,
// then opens and binds the socket. The advertised addresses come from the bound address, and the
// receive loop starts last.
Task<Result<std::shared_ptr<Endpoint>>> Endpoint::bind(EndpointConfig config) {
    const Executor executor = co_await async_runtime::current_executor;
    auto core = std::make_shared<EndpointCore>(executor, std::move(config));

    auto identity = core->config.identity_file
                        ? load_or_create_identity(*core->config.identity_file)
                        : generate_identity();
    if (!identity) co_return welm::unexpected(identity.error());
    auto credentials = make_credentials(*identity, &EndpointCore::verify_peer);
    if (!credentials) co_return welm::unexpected(credentials.error());
    core->credentials = std::move(*credentials);
    core->addr.id = identity->id;

    asio::error_code ec;
    const auto host = asio::ip::make_address(core->config.bind_host, ec);
    if (ec) co_return fail("endpoint bind address is not an IP address");
    const asio::ip::udp::endpoint wanted(host, core->config.bind_port);
    core->socket.open(wanted.protocol(), ec);
    // Turning off v6_only on the IPv6 wildcard also receives IPv4, which connect_here relies on
    // through mapped addresses.
    if (!ec && host.is_v6() && host.is_unspecified()) {
        core->socket.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) core->socket.bind(wanted, ec);
    // send_packet sends synchronously, so a full send buffer makes the send fail rather than block
    // the strand.
    if (!ec) core->socket.non_blocking(true, ec);
    if (ec) co_return fail("endpoint socket could not be bound: " + ec.message());
    asio::error_code ignored;
    core->socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    core->socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
    core->local = core->socket.local_endpoint(ec);
    if (ec) co_return fail("endpoint socket could not be bound: " + ec.message());
    // The actual bound port goes into the addresses. Binding port 0 therefore advertises the port
    // the system chose.
    core->addr.addrs = local_socket_addresses(core->local.address().to_string(), core->local.port());

    asio::co_spawn(core->strand, core->receive_loop(), asio::detached);
    // The endpoint's constructor is private, so make_shared cannot be used here.
    co_return std::shared_ptr<Endpoint>(new Endpoint(std::move(core)));
}

Endpoint::Endpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}
Endpoint::~Endpoint() = default;

const std::string& Endpoint::id() const {
    return core_->addr.id;
}
const EndpointAddr& Endpoint::addr() const {
    return core_->addr;
}

Task<Result<Connection>> Endpoint::connect(EndpointAddr addr, std::string alpn,
                                           ProtocolLimits limits) {
    auto core = core_;
    co_return co_await on_strand(core->strand,
                                 connect_here(core, std::move(addr), std::move(alpn), limits));
}

Task<EndpointStats> Endpoint::stats() {
    auto core = core_;
    co_return co_await on_strand(core->strand, stats_here(core));
}

// Atomic loads that can run on any thread, outside the strand.
Endpoint::DatagramBytes Endpoint::datagram_bytes() const {
    return DatagramBytes{core_->datagram_bytes_sent.load(), core_->datagram_bytes_received.load()};
}

Task<void> Endpoint::close() {
    auto core = core_;
    co_await on_strand(core->strand, close_endpoint_here(core));
}

// ---- Router -----------------------------------------------------------------------------------

Router::Builder& Router::Builder::accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler,
                                         ProtocolLimits limits) {
    // Routes are only collected here. Nothing reaches the endpoint until spawn.
    protocols_.push_back(Route{std::move(alpn), std::move(handler), limits});
    return *this;
}

std::shared_ptr<Router> Router::Builder::spawn() {
    return Router::install(endpoint_, protocols_);
}

// Each route is stored under its ALPN name, replacing any route with that name. Incoming
// handshakes from then on offer and admit these protocols.
std::shared_ptr<Router> Router::install(const std::shared_ptr<Endpoint>& endpoint,
                                        const std::vector<Route>& protocols) {
    EndpointCore& core = *endpoint->core_;
    {
        std::lock_guard lock(core.protocols_mutex);
        for (const auto& route : protocols) core.protocols[route.alpn] = route;
    }
    return std::shared_ptr<Router>(new Router(endpoint));
}

Router::~Router() {
    shutdown();
}

// Clears every route of the endpoint, including those that another Router installed. Established
// connections keep running, but new handshakes find no protocol.
void Router::shutdown() {
    EndpointCore& core = *endpoint_->core_;
    std::lock_guard lock(core.protocols_mutex);
    core.protocols.clear();
}

}  // namespace peer_endpoint
