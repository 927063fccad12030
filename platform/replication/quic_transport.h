// The QUIC transport (internal): connections to listed peers on an endpoint of the copy's own
// (peer_endpoint), their streams (wire.h), the hand-over of records to and from the UI thread, and
// blob requests. Everything here runs on the transport runtime's worker threads, except the
// queues' UI ends, the links' `send` and `BlobFetcher::want`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async_runtime/queue.h"
#include "async_runtime/task.h"
#include "ostra/blobstore.h"
#include "peer_endpoint/endpoint.h"
#include "replication/peers.h"
#include "replication/replication.h"
#include "replication/transport.h"
#include "replication/wire.h"

namespace replication {

// A copy's sync ticket as the endpoint reads it.
using SyncTicket = peer_endpoint::EndpointAddr;

// Starts the QUIC transport: the copy's endpoint on its kept port (port.h), listening under
// kSyncAlpn, with the copy's kept identity.
welm::Expected<std::unique_ptr<Transport>, std::string> start_quic_transport(
    const TransportContext& context);

// From the UI thread and the fetcher to one connection's control stream.
struct ControlItem {
    enum class Kind { Sync, Serve, Refuse, Want, Close, Stop };
    Kind kind = Kind::Sync;
    Bytes bytes;       // Sync: the message
    std::string blob;  // Serve, Refuse, Want: the blob id
};

// What a peer may make this side hold on a sync connection: its control stream and the blob
// streams it sends at once, with windows that let the first sync of a large document through at
// the speed of the link.
inline peer_endpoint::ProtocolLimits sync_limits() {
    peer_endpoint::ProtocolLimits limits;
    limits.max_incoming_streams = 8;
    limits.stream_window = std::uint64_t{8} << 20;
    limits.connection_window = std::uint64_t{16} << 20;
    return limits;
}

inline constexpr std::size_t kInboundCapacity = 1024;
// Bytes of sync messages handed to the UI thread and not yet taken by it: past this, the
// connections read no further (and the peers' sending waits on the transport's flow control)
// until it takes some. A message larger than this alone still passes when nothing else waits.
inline constexpr std::size_t kInboundBytes = std::size_t{64} << 20;
// A record of the control stream is read in pieces of this size, each one progress: a record
// that makes none for the connection's idle time is given up on with its connection (keep-alives
// alone do not hold a half-sent record).
inline constexpr std::size_t kRecordPiece = std::size_t{64} << 10;
inline constexpr std::size_t kOutboundCapacity = 256;
// Blobs one connection sends at once; a request beyond is answered as missing.
inline constexpr int kMaxBlobsSentAtOnce = 4;
// Blobs the fetcher keeps track of; the oldest settled ones are forgotten first.
inline constexpr std::size_t kMaxTrackedBlobs = 1024;

// One connection with a trusted peer, from the exchange of hellos to its end.
struct Session {
    explicit Session(peer_endpoint::Connection c) : connection(std::move(c)) {}

    std::string peer;
    std::uint64_t number = 0;
    std::string initiator;  // the id of the side that dialled
    Instance remote_instance{};
    peer_endpoint::Connection connection;
    async_runtime::Sender<ControlItem> out;
    std::atomic<int> blobs_sending{0};
    std::atomic<bool> ended{false};
    // While a record of the control stream is being read: when its last bytes came (steady
    // clock ticks); 0 between records.
    std::atomic<std::int64_t> record_progress{0};
};

// The live session with each peer.
class Hub {
  public:
    // Makes `session` the peer's live one, or refuses it when the live one is to stay: a live
    // session of the same peer process stays when it was dialled by the smaller id (both sides
    // decide the same way); a session of a peer that started again, or one dialled by the same
    // side as the live one, replaces it. Returns the session it replaced, if any.
    bool adopt(const std::shared_ptr<Session>& session, std::shared_ptr<Session>& replaced);
    void remove(const std::shared_ptr<Session>& session);
    // Refuses every later session and hands over the live ones, so that the caller can let them
    // go while the network threads' I/O still exists.
    std::map<std::string, std::shared_ptr<Session>> close();
    bool has_live(const std::string& peer) const;
    std::vector<std::shared_ptr<Session>> sessions() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Session>> live_;
    bool closed_ = false;
};

class Network;

// Blobs asked for from the peers (see replication.h).
class BlobFetcher final : public ostra::RemoteBlobs {
  public:
    BlobFetcher(std::weak_ptr<Network> network, std::chrono::milliseconds timeout)
        : network_(std::move(network)), timeout_(timeout) {}

    ostra::BlobState want(std::string_view id) override;
    // A peer has no copy to give.
    void missing(const std::string& id, const std::string& peer);
    // Whether a blob stream from `peer` with this id was asked for.
    bool expects(const std::string& id, const std::string& peer);
    // The blob is in the store now.
    void arrived(const std::string& id);
    // A connection came or went. A blob being fetched is asked for at once on every live
    // connection that does not carry its request yet, so a request lost with a connection that
    // closed (a duplicate dropped, a peer gone) goes out again on the one that stays; a blob no
    // peer had, or that no live connection can be asked for, is asked for again at its next
    // `want`.
    void peers_changed();

  private:
    struct Entry {
        ostra::BlobState state = ostra::BlobState::Fetching;
        // The peers asked, each with the number of the session its request went out on.
        std::map<std::string, std::uint64_t> asked;
        std::set<std::string> answered;  // peers that had nothing to give
        std::chrono::steady_clock::time_point since;
        bool retry = false;
    };
    void ask(const std::string& id, Entry& entry);
    bool ask_on(Session& session, const std::string& id, Entry& entry);
    void forget_settled();

    std::weak_ptr<Network> network_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

class Network : public std::enable_shared_from_this<Network> {
  public:
    // Lists no peer until the first `relist`.
    static std::shared_ptr<Network> create(Options options, std::string own_id,
                                           async_runtime::Sender<Inbound> inbound);
    Network(Options options, std::string own_id, async_runtime::Sender<Inbound> inbound);

    const Options& options() const { return options_; }
    const std::string& own_id() const { return own_id_; }
    bool trusts(const std::string& id) const;
    // The ids the peers file lists now, in id order.
    std::vector<std::string> trusted_ids() const;
    // A peer that a line of the peers file lists from this call on, with the number of that
    // listing (a peer removed and listed again is a new listing).
    struct Listing {
        std::string id;
        std::uint64_t number = 0;
    };
    // Makes `trusted` the listed peers: the ones no longer listed have their connection closed at
    // once; the newly listed ones are returned, to be dialled. A listed peer's addresses follow
    // its line. Any thread.
    std::vector<Listing> relist(std::vector<SyncTicket> trusted, async_runtime::Executor executor);
    Hub& hub() { return hub_; }
    BlobFetcher& fetcher() { return *fetcher_; }
    const std::shared_ptr<BlobFetcher>& fetcher_ptr() const { return fetcher_; }

    // The endpoint stays its owner's: it must end before the runtime it was bound on, while the
    // network lives as long as the last task that uses it.
    void set_endpoint(const std::shared_ptr<peer_endpoint::Endpoint>& endpoint) {
        endpoint_ = endpoint;
    }
    void stop() { stopping_ = true; }
    bool stopping() const { return stopping_; }

    // Tasks, each on the runtime: keeping a connection to one trusted peer while its listing
    // lasts; one connection.
    async_runtime::Task<void> dial(Listing listing);
    async_runtime::Task<void> run_session(peer_endpoint::Connection connection, bool dialled);

    // Ends a connection (from any thread).
    static void close_session(const std::shared_ptr<Session>& session,
                              async_runtime::Executor executor);

    void log(const std::string& line) const;
    void wake() const;
    // Logs `line` unless the same `key` was logged less than a minute ago.
    void log_now_and_then(const std::string& key, const std::string& line);

    Traffic traffic() const;
    // The UI thread took a sync message of `bytes` bytes from the inbound queue.
    void taken(std::size_t bytes) { inbound_bytes_ -= bytes; }

    // The blob store of the options, or the process-wide one.
    bool store_has(const std::string& id) const;
    std::optional<Bytes> store_get(const std::string& id) const;
    ostra::Result<ostra::BlobId> store_put(const std::string& id, const Bytes& bytes) const;

  private:
    async_runtime::Task<bool> deliver(Inbound event);
    async_runtime::Task<void> write_control(std::shared_ptr<Session> session,
                                            peer_endpoint::SendStream stream,
                                            async_runtime::Receiver<ControlItem> out);
    async_runtime::Task<void> accept_blob_streams(std::shared_ptr<Session> session);
    async_runtime::Task<void> receive_blob(std::shared_ptr<Session> session,
                                           peer_endpoint::RecvStream stream);
    async_runtime::Task<void> send_blob(std::shared_ptr<Session> session, std::string id);
    // Ends the session's connection when a record of its control stream stalls half-sent.
    async_runtime::Task<void> watch_records(std::weak_ptr<Session> session);
    // Takes room for a message of `bytes` in the inbound bytes; false while there is none.
    bool reserve_inbound(std::size_t bytes);

    Options options_;
    std::string own_id_;
    struct Listed {
        SyncTicket ticket;
        std::uint64_t number = 0;
    };
    // The ticket of a listing that still lasts.
    std::optional<SyncTicket> listed_ticket(const Listing& listing) const;

    mutable std::mutex trusted_mutex_;
    std::map<std::string, Listed> trusted_;
    std::uint64_t next_listing_ = 1;
    async_runtime::Sender<Inbound> inbound_;
    std::weak_ptr<peer_endpoint::Endpoint> endpoint_;
    Hub hub_;
    std::shared_ptr<BlobFetcher> fetcher_;
    Instance instance_{};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> next_session_{1};
    mutable std::mutex log_mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> logged_;

    std::atomic<std::uint64_t> sync_messages_sent_{0};
    std::atomic<std::uint64_t> sync_bytes_sent_{0};
    std::atomic<std::uint64_t> sync_messages_received_{0};
    std::atomic<std::uint64_t> sync_bytes_received_{0};
    std::atomic<std::size_t> inbound_bytes_{0};
};

}  // namespace replication
