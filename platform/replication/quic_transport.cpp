/*
 * Replicates with listed peers over QUIC. It binds an endpoint, dials each listed peer and admits
 * connections only from listed ids. For each connection it swaps hellos, keeps one live session
 * per peer and carries records on a control stream, with blob bytes on separate unidirectional
 * streams. Network holds the trusted list, the Hub of live sessions, the BlobFetcher and the
 * counters, and hands events to the UI thread through a bounded queue that QuicTransport::next
 * drains. Outgoing records pass through each session's bounded out queue to a single writer task,
 * so senders never wait.
 */
#include "replication/quic_transport.h"

#include <algorithm>
#include <array>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <random>
#include <utility>

#include "async_runtime/runtime.h"
#include "peer_endpoint/kept_identity.h"
#include "replication/port.h"

namespace replication {

using async_runtime::Task;
using async_runtime::TrySend;
using namespace std::chrono_literals;

namespace {

// Only the copy whose id compares larger as a string waits this long before its first dial.
constexpr std::chrono::milliseconds kLaterDial{250};
// A blob no peer had is asked for again at most this often while something wants it.
constexpr std::chrono::seconds kAskAgainAfter{30};

// Bytes read from a stream at a time: a record's buffer grows as its bytes arrive.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// Bytes of a blob written at a time.
constexpr std::size_t kWriteChunk = std::size_t{256} << 10;

// Suspends the coroutine on a timer of the current executor; the worker thread stays free for
// other tasks.
Task<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await async_runtime::current_executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// run_session logs a failure with the protocol flag as a protocol error, while a plain end of
// stream or connection ends the session without that log line.
struct ReadFailure {
    std::string message;
    bool protocol = false;  // the peer broke the protocol (else the stream or connection ended)
};

template <class T>
using ReadResult = welm::Expected<T, ReadFailure>;

welm::Unexpected<ReadFailure> protocol_error(std::string message) {
    return welm::unexpected(ReadFailure{std::move(message), true});
}

// The buffer grows by at most kReadChunk per step, so a large announced length is allocated only
// as its bytes arrive. Example: 2.5 MiB is read as 1 MiB, 1 MiB, then 0.5 MiB.
Task<ReadResult<Bytes>> read_bytes(peer_endpoint::RecvStream& stream, std::size_t length) {
    Bytes out;
    while (out.size() < length) {
        const std::size_t at = out.size();
        out.resize(at + std::min(kReadChunk, length - at));
        auto read = co_await stream.read_exact(std::span(out).subspan(at));
        if (!read) co_return welm::unexpected(ReadFailure{read.error().message});
    }
    co_return out;
}

struct Record {
    RecordType type = RecordType::Hello;
    Bytes body;
};

// The max with 1 keeps 0 free to mean that no record is in progress.
std::int64_t steady_ticks() {
    // Never 0, which stands for "between records".
    return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

// The next record. With `progress`: set while the record's bytes come (see Session).
Task<ReadResult<Record>> read_record(peer_endpoint::RecvStream& stream,
                                     std::atomic<std::int64_t>* progress = nullptr) {
    std::array<std::uint8_t, kRecordHeaderBytes> head{};
    auto read = co_await stream.read_exact(head);
    if (!read) co_return welm::unexpected(ReadFailure{read.error().message});
    // A header that does not decode counts as a protocol error, not as an ended stream.
    auto header = decode_record_header(head);
    if (!header) co_return protocol_error(header.error());
    // Without a progress cell the body is read in kReadChunk steps. read_peer_hello uses this
    // path, since no watcher runs yet.
    if (!progress) {
        auto body = co_await read_bytes(stream, header->length);
        if (!body) co_return welm::unexpected(body.error());
        co_return Record{header->type, std::move(*body)};
    }
    // The body grows only as its bytes come, a piece at a time.
    Record record{header->type, {}};
    // The cell is stamped before the first piece, so watch_records counts a record whose body
    // never starts as stalled. It is restamped after each piece and reset to 0 at the end or on
    // failure, so idle time between records is never counted. A zero-length body is stamped and
    // then cleared at once.
    progress->store(steady_ticks());
    while (record.body.size() < header->length) {
        const std::size_t piece = std::min(kRecordPiece, header->length - record.body.size());
        auto got = co_await stream.read_into(record.body, piece);
        if (!got) {
            progress->store(0);
            co_return welm::unexpected(ReadFailure{got.error().message});
        }
        progress->store(steady_ticks());
    }
    progress->store(0);
    co_return record;
}

struct PeerHello {
    peer_endpoint::RecvStream stream;
    Hello hello;
};

// The peer's control stream and its hello.
Task<ReadResult<PeerHello>> read_peer_hello(peer_endpoint::Connection connection) {
    auto stream = co_await connection.accept_uni();
    if (!stream) co_return welm::unexpected(ReadFailure{stream.error().message});
    std::array<std::uint8_t, 1> kind{};
    auto read = co_await stream->read_exact(kind);
    if (!read) co_return welm::unexpected(ReadFailure{read.error().message});
    // The peer's first unidirectional stream must start with the control kind byte; blob streams
    // are accepted only after this.
    if (kind[0] != kControlStream)
        co_return protocol_error("the first stream is no control stream");
    auto record = co_await read_record(*stream);
    if (!record) co_return welm::unexpected(record.error());
    auto hello = read_control_record(record->type, std::move(record->body), true);
    if (!hello) co_return protocol_error(hello.error());
    // The stream is handed back so run_session keeps reading later records from it.
    co_return PeerHello{std::move(*stream), hello->hello};
}

// Puts the one kind byte in front that read_peer_hello and receive_blob read first.
Bytes with_kind(std::uint8_t kind, const Bytes& rest) {
    Bytes out;
    out.reserve(1 + rest.size());
    out.push_back(kind);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A view of the string's bytes, valid only while that string lives.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A connection as replication sees it.
class QuicLink final : public Link {
  public:
    QuicLink(std::shared_ptr<Session> session, async_runtime::Executor executor, bool dialled)
        : session_(std::move(session)), executor_(std::move(executor)), dialled_(dialled) {}

    bool opened_here() const override { return dialled_; }
    bool ended() const override { return session_->ended; }
    // Queues the record without waiting. Full means the session's out queue is at
    // kOutboundCapacity, and the caller decides what to do with the record.
    Sent send(Outbound record) override {
        ControlItem item;
        switch (record.kind) {
            case Outbound::Kind::Sync:
                item.kind = ControlItem::Kind::Sync;
                break;
            case Outbound::Kind::Serve:
                item.kind = ControlItem::Kind::Serve;
                break;
            case Outbound::Kind::Refuse:
                item.kind = ControlItem::Kind::Refuse;
                break;
        }
        item.bytes = std::move(record.bytes);
        item.blob = std::move(record.blob);
        switch (session_->out.try_send(std::move(item))) {
            case TrySend::Sent:
                return Sent::Sent;
            case TrySend::Full:
                return Sent::Full;
            case TrySend::Closed:
                break;
        }
        return Sent::Closed;
    }
    // Marks the session ended first, so Hub and BlobFetcher stop treating it as live; the
    // connection itself closes later on the executor.
    void close() override {
        session_->ended = true;
        Network::close_session(session_, executor_);
    }

  private:
    std::shared_ptr<Session> session_;
    async_runtime::Executor executor_;
    bool dialled_;
};

}  // namespace

// ---- Hub ----------------------------------------------------------------------------------------

bool Hub::adopt(const std::shared_ptr<Session>& session, std::shared_ptr<Session>& replaced) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // live_ holds at most one session per peer id.
    auto it = live_.find(session->peer);
    if (it == live_.end() || it->second->ended) {
        live_[session->peer] = session;
        return true;
    }
    const std::shared_ptr<Session>& live = it->second;
    bool replace = false;
    // instance is random per Network, so a new value means the peer's process started again.
    if (live->remote_instance != session->remote_instance) {
        replace = true;  // the peer started again: the live one is left over
    } else if (live->initiator == session->initiator) {
        replace = true;  // the same side dialled again: it no longer had the live one
    } else {
        // Both copies dialled each other. The session started by the smaller id wins, and since
        // both copies compare the same two ids, both keep the same connection.
        replace = session->initiator < live->initiator;
    }
    // A losing newcomer is refused here; run_session then closes it.
    if (!replace) return false;
    // adopt only swaps the map entry; the caller ends and closes the displaced session.
    replaced = live;
    it->second = session;
    return true;
}

// Erases only when the entry is this very session, so a replaced session that finishes later does
// not drop its successor.
void Hub::remove(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(session->peer);
    if (it != live_.end() && it->second == session) live_.erase(it);
}

// After this, adopt refuses every session. The sessions that were live are handed to the caller
// and the map is left empty.
std::map<std::string, std::shared_ptr<Session>> Hub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(live_, {});
}

bool Hub::has_live(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    auto it = live_.find(peer);
    return it != live_.end() && !it->second->ended;
}

std::vector<std::shared_ptr<Session>> Hub::sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Session>> out;
    for (const auto& [peer, session] : live_) {
        if (!session->ended) out.push_back(session);
    }
    return out;
}

// ---- BlobFetcher
// ----------------------------------------------------------------------------------

bool BlobFetcher::ask_on(Session& session, const std::string& id, Entry& entry) {
    // Only a Want that the queue took records the peer, together with the session number, which
    // lets peers_changed tell whether the request went out on a session that is still live.
    if (session.out.try_send(ControlItem{ControlItem::Kind::Want, {}, id}) != TrySend::Sent) return false;
    entry.asked[session.peer] = session.number;
    return true;
}

// Starts a fresh round. The asked and answered sets are cleared, since is reset and every live
// session is asked. If no queue took the request, the blob is Unavailable at once.
void BlobFetcher::ask(const std::string& id, Entry& entry) {
    entry.asked.clear();
    entry.answered.clear();
    entry.retry = false;
    entry.since = std::chrono::steady_clock::now();
    if (auto network = network_.lock()) {
        for (const auto& session : network->hub().sessions()) ask_on(*session, id, entry);
    }
    entry.state = entry.asked.empty() ? ostra::BlobState::Unavailable : ostra::BlobState::Fetching;
}

void BlobFetcher::forget_settled() {
    // Runs before each insertion, so the map holds at most kMaxTrackedBlobs entries.
    while (entries_.size() >= kMaxTrackedBlobs) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const bool settled = it->second.state == ostra::BlobState::Unavailable;
            // Picks the victim: any entry if none is chosen yet, an Unavailable entry over a
            // Fetching one, and the older since among entries of the same state.
            if (oldest == entries_.end() ||
                (settled && oldest->second.state != ostra::BlobState::Unavailable) ||
                (settled == (oldest->second.state == ostra::BlobState::Unavailable) &&
                 it->second.since < oldest->second.since)) {
                oldest = it;
            }
        }
        entries_.erase(oldest);
    }
}

ostra::BlobState BlobFetcher::want(std::string_view id_view) {
    std::string id(id_view);
    // Only A to F are lowered, so the upper- and lower-case hex spellings of an id share one
    // entry.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        forget_settled();
        it = entries_.emplace(id, Entry{}).first;
        ask(id, it->second);
        return it->second.state;
    }
    Entry& entry = it->second;
    // Once a fetch runs past timeout_, outstanding asks are dropped, so expects refuses any blob
    // stream that still comes for it.
    if (entry.state == ostra::BlobState::Fetching &&
        std::chrono::steady_clock::now() - entry.since > timeout_) {
        entry.state = ostra::BlobState::Unavailable;
        entry.asked.clear();
    }
    // A peer that had nothing may have fetched it since: asked again now and then.
    if (entry.state == ostra::BlobState::Unavailable &&
        (entry.retry || std::chrono::steady_clock::now() - entry.since > kAskAgainAfter)) {
        ask(id, entry);
    }
    return entry.state;
}

// The peer moves from asked to answered, so peers_changed does not ask it again in this round. An
// unknown id is ignored.
void BlobFetcher::missing(const std::string& id, const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.asked.erase(peer);
    it->second.answered.insert(peer);
    if (it->second.asked.empty()) it->second.state = ostra::BlobState::Unavailable;
}

// receive_blob reads a stream's body only when this holds: the fetch is still running and this
// peer was asked.
bool BlobFetcher::expects(const std::string& id, const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.state == ostra::BlobState::Fetching &&
           it->second.asked.count(peer) != 0;
}

// The entry is dropped. want_blob then finds the blob in the store before it reaches the fetcher.
void BlobFetcher::arrived(const std::string& id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

void BlobFetcher::peers_changed() {
    auto network = network_.lock();
    std::vector<std::shared_ptr<Session>> live;
    // The live sessions are taken before this object's lock is held.
    if (network) live = network->hub().sessions();
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        if (entry.state == ostra::BlobState::Fetching) {
            // Requests that went out on a session that is no longer the peer's live one are lost.
            std::erase_if(entry.asked, [&](const auto& asked) {
                return std::none_of(live.begin(), live.end(), [&](const auto& session) {
                    return session->peer == asked.first && session->number == asked.second;
                });
            });
            bool asked_again = false;
            for (const auto& session : live) {
                // Only peers neither asked nor answered in this round get a new Want. A new
                // request restarts the timeout through since.
                if (entry.asked.count(session->peer) == 0 &&
                    entry.answered.count(session->peer) == 0 && ask_on(*session, id, entry)) {
                    asked_again = true;
                }
            }
            if (asked_again) entry.since = std::chrono::steady_clock::now();
            if (entry.asked.empty()) entry.state = ostra::BlobState::Unavailable;
        }
        // Every Unavailable entry is marked, so the next want asks again at once under the new set
        // of peers.
        if (entry.state == ostra::BlobState::Unavailable) entry.retry = true;
    }
}

// ---- Network
// --------------------------------------------------------------------------------------

Network::Network(Options options, std::string own_id, async_runtime::Sender<Inbound> inbound)
    : options_(std::move(options)), own_id_(std::move(own_id)), inbound_(std::move(inbound)) {
    std::random_device random;
    // These random bytes go out in each hello. A restarted copy thus shows a new instance, and
    // Hub::adopt replaces its old session.
    for (std::uint8_t& b : instance_) b = static_cast<std::uint8_t>(random());
}

std::shared_ptr<Network> Network::create(Options options, std::string own_id,
                                         async_runtime::Sender<Inbound> inbound) {
    auto network =
        std::make_shared<Network>(std::move(options), std::move(own_id), std::move(inbound));
    // The fetcher is made once the network exists, so it can be given the network, which it
    // reaches through network_.lock().
    network->fetcher_ = std::make_shared<BlobFetcher>(network, network->options_.blob_timeout);
    return network;
}

bool Network::trusts(const std::string& id) const {
    std::lock_guard lock(trusted_mutex_);
    return trusted_.count(id) != 0;
}

std::vector<std::string> Network::trusted_ids() const {
    std::lock_guard lock(trusted_mutex_);
    std::vector<std::string> ids;
    ids.reserve(trusted_.size());
    for (const auto& [id, listed] : trusted_) ids.push_back(id);
    return ids;
}

std::optional<SyncTicket> Network::listed_ticket(const Listing& listing) const {
    std::lock_guard lock(trusted_mutex_);
    auto it = trusted_.find(listing.id);
    // A ticket is returned only while the id is listed under the same number. Dropping an id and
    // listing it again gives it a new number, so the old dial loop ends and the new one takes
    // over.
    if (it == trusted_.end() || it->second.number != listing.number) return std::nullopt;
    return it->second.ticket;
}

std::vector<Network::Listing> Network::relist(std::vector<SyncTicket> trusted,
                                              async_runtime::Executor executor) {
    std::vector<Listing> added;
    std::set<std::string> removed;
    {
        std::lock_guard lock(trusted_mutex_);
        std::map<std::string, Listed> next;
        for (SyncTicket& ticket : trusted) {
            const std::string id = ticket.id;
            auto kept = trusted_.find(id);
            std::uint64_t number = 0;
            if (kept != trusted_.end()) {
                number = kept->second.number;
            } else {
                // Ids already listed keep their number and their dial loop. Each new id gets a
                // fresh number, and the returned listings start one dial loop each.
                number = next_listing_++;
                added.push_back(Listing{id, number});
            }
            next[id] = Listed{std::move(ticket), number};
        }
        for (const auto& [id, listed] : trusted_) {
            if (next.count(id) == 0) removed.insert(id);
        }
        trusted_ = std::move(next);
    }
    // Sessions of removed peers are ended and closed after trusted_mutex_ is released; then the
    // fetcher re-asks among the remaining peers.
    if (!removed.empty()) {
        for (const std::shared_ptr<Session>& session : hub_.sessions()) {
            if (removed.count(session->peer) == 0) continue;
            session->ended = true;
            hub_.remove(session);
            close_session(session, executor);
        }
        fetcher_->peers_changed();
    }
    return added;
}

void Network::log(const std::string& line) const {
    std::lock_guard lock(log_mutex_);
    if (options_.log) {
        options_.log(line);
    } else {
        std::fprintf(stderr, "welm_ui: %s\n", line.c_str());
    }
}

// At most one line per key every 60 s. Past 256 keys the map is cleared, and every key may log
// again at once.
void Network::log_now_and_then(const std::string& key, const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(log_mutex_);
        auto it = logged_.find(key);
        if (it != logged_.end() && now - it->second < 60s) return;
        if (logged_.size() > 256) logged_.clear();
        logged_[key] = now;
    }
    // log takes log_mutex_ itself, so it is called after that lock is released.
    log(line);
}

void Network::wake() const {
    if (options_.wake) options_.wake();
}

bool Network::store_has(const std::string& id) const {
    // options_.blobs is used when it is set, otherwise the process-wide blobstore.
    return options_.blobs ? options_.blobs->has(id) : ostra::blobstore::has(id);
}

std::optional<Bytes> Network::store_get(const std::string& id) const {
    auto got = options_.blobs ? options_.blobs->get(id) : ostra::blobstore::get(id);
    // An error and an absent blob both come back as nullopt.
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
}

ostra::Result<ostra::BlobId> Network::store_put(const std::string& id, const Bytes& bytes) const {
    return options_.blobs ? options_.blobs->put_checked(id, bytes)
                          : ostra::blobstore::put_checked(id, bytes);
}

Traffic Network::traffic() const {
    Traffic traffic;
    traffic.sync_messages_sent = sync_messages_sent_.load();
    traffic.sync_bytes_sent = sync_bytes_sent_.load();
    traffic.sync_messages_received = sync_messages_received_.load();
    traffic.sync_bytes_received = sync_bytes_received_.load();
    return traffic;
}

// Adds bytes to inbound_bytes_ unless the total would pass kInboundBytes. When nothing is held,
// any size is admitted, so a single message larger than the cap still passes. Example: with 10
// bytes held, a message of kInboundBytes is refused. compare_exchange_weak reloads held when
// another thread changed it.
bool Network::reserve_inbound(std::size_t bytes) {
    std::size_t held = inbound_bytes_.load();
    do {
        if (held > 0 && bytes > kInboundBytes - std::min(held, kInboundBytes)) return false;
    } while (!inbound_bytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

// Retries every 2 ms until the UI queue takes the event or stopping_ is set. The reservation is
// undone whenever the queue refuses. run_session awaits this, so a full queue stops reading from
// that peer, and next() releases the bytes through taken.
Task<bool> Network::deliver(Inbound event) {
    // Sync messages are held to kInboundBytes together, besides their number.
    const std::size_t bytes = event.kind == Inbound::Kind::Message ? event.bytes.size() : 0;
    for (;;) {
        if (stopping_) co_return false;
        if (bytes == 0 || reserve_inbound(bytes)) {
            switch (inbound_.try_send(std::move(event))) {
                case TrySend::Sent:
                    wake();
                    co_return true;
                case TrySend::Closed:
                    inbound_bytes_ -= bytes;
                    co_return false;
                case TrySend::Full:
                    inbound_bytes_ -= bytes;
                    break;
            }
        }
        // The UI thread takes a batch every frame; until then this connection reads no further.
        wake();
        co_await sleep_for(2ms);
    }
}

void Network::close_session(const std::shared_ptr<Session>& session,
                            async_runtime::Executor executor) {
    // The connection is copied into the coroutine's parameters, so it lives in the frame until
    // close ends; callers do not wait.
    async_runtime::spawn(executor, [](peer_endpoint::Connection connection) -> Task<void> {
        co_await connection.close();
    }(session->connection));
}

// One loop per listing. It ends on stopping_, when the listing is gone, or when the endpoint is
// gone.
Task<void> Network::dial(Listing listing) {
    auto self = shared_from_this();
    std::mt19937 random(std::random_device{}());
    std::chrono::milliseconds wait = options_.first_retry;
    bool told = false;
    // When both copies start at once, the one with the larger id dials a moment later: the
    // other's connection is the one both keep.
    if (own_id_ > listing.id) co_await sleep_for(kLaterDial);
    while (!stopping_) {
        // The listing ends when the peers file no longer lists the peer; its addresses are the
        // line's as it reads now.
        std::optional<SyncTicket> peer = listed_ticket(listing);
        if (!peer) break;
        // A live session in either direction is polled at first_retry, capped at 500 ms, instead
        // of dialling.
        if (hub_.has_live(peer->id)) {
            co_await sleep_for(std::min<std::chrono::milliseconds>(options_.first_retry, 500ms));
            continue;
        }
        auto endpoint = endpoint_.lock();
        if (!endpoint) break;
        auto connection = co_await endpoint->connect(*peer, std::string(kSyncAlpn), sync_limits());
        // The endpoint is released right after connect, so this loop does not hold it during the
        // session or while sleeping.
        endpoint.reset();
        if (connection) {
            told = false;
            wait = options_.first_retry;
            // Returns when the session ends; the loop then dials again with a fresh backoff.
            co_await run_session(std::move(*connection), true);
            continue;
        }
        if (stopping_) break;
        // A failure is logged once until a connection succeeds.
        if (!told) {
            log("sync: cannot reach " + short_id(peer->id) + ": " + connection.error().message +
                "; trying again");
            told = true;
        }
        // Jitter adds up to a quarter of the wait. Example: with first_retry 1000 ms the waits are
        // 1000 to 1250 ms, then 2000 to 2500 ms, doubling until last_retry.
        std::uniform_int_distribution<long> jitter(0, std::max<long>(1, wait.count() / 4));
        co_await sleep_for(wait + std::chrono::milliseconds(jitter(random)));
        wait = std::min(wait * 2, options_.last_retry);
    }
}

// Serves both dialled and accepted connections. It exchanges hellos, adopts the session into the
// Hub, tells the UI, starts the writer, blob acceptor and watcher tasks, and then reads control
// records until one fails.
Task<void> Network::run_session(peer_endpoint::Connection connection, bool dialled) {
    auto self = shared_from_this();
    const std::string peer = connection.remote_id();
    // Dialled connections are checked here too; the id checked is the connection's remote id.
    if (!trusts(peer) || stopping_) {
        co_await connection.close();
        co_return;
    }
    auto control = co_await connection.open_uni();
    if (!control) co_return;
    // (Bytes handed to a write are named first: GCC 12 may destroy a temporary of an awaited
    // full-expression twice.)
    const Bytes opening =
        with_kind(kControlStream, encode_hello(Hello{kProtocolVersion, instance_}));
    if (!co_await control->write_all(opening)) co_return;
    // Two layers of failure: the timeout itself, or a failed hello read inside it.
    auto answer =
        co_await async_runtime::with_timeout(read_peer_hello(connection), options_.hello_timeout);
    if (!answer || !*answer) {
        std::string why = !answer ? std::string(async_runtime::to_string(answer.error()))
                                  : (*answer).error().message;
        log("sync: " + short_id(peer) + " sent no hello (" + why + ")");
        co_await connection.close();
        co_return;
    }
    peer_endpoint::RecvStream theirs = std::move((**answer).stream);

    // The sender goes to the session, for QuicLink and the fetcher; the receiver goes to
    // write_control.
    auto [out_sender, out_receiver] = async_runtime::bounded_queue<ControlItem>(kOutboundCapacity);
    auto session = std::make_shared<Session>(connection);
    session->peer = peer;
    session->number = next_session_++;
    // The id of the dialling side, the same value on both copies for one connection, which
    // Hub::adopt compares.
    session->initiator = dialled ? own_id_ : peer;
    session->remote_instance = (**answer).hello.instance;
    session->out = out_sender;

    std::shared_ptr<Session> replaced;
    if (!hub_.adopt(session, replaced)) {
        co_await connection.close();
        co_return;
    }
    const async_runtime::Executor executor = co_await async_runtime::current_executor;
    // Marked ended before closing, so Hub::sessions and the fetcher skip it.
    if (replaced) {
        replaced->ended = true;
        close_session(replaced, executor);
    }
    log("sync: connected with " + short_id(peer));
    // Lets pending blob fetches ask the new peer.
    fetcher_->peers_changed();
    Inbound opened;
    opened.kind = Inbound::Kind::Opened;
    opened.peer = peer;
    opened.session = session->number;
    opened.link = std::make_shared<QuicLink>(session, executor, dialled);
    // Opened must reach the UI before any task starts. If it cannot be delivered, the session goes
    // straight to cleanup.
    const bool delivered = co_await deliver(std::move(opened));
    if (delivered) {
        async_runtime::spawn(executor,
                             write_control(session, std::move(*control), std::move(out_receiver)));
        async_runtime::spawn(executor, accept_blob_streams(session));
        async_runtime::spawn(executor, watch_records(session));
        std::string ended_by;
        // A plain end of stream leaves ended_by empty, so only protocol errors are logged with the
        // disconnect.
        while (!stopping_) {
            auto bytes = co_await read_record(theirs, &session->record_progress);
            if (!bytes) {
                if (bytes.error().protocol) ended_by = "protocol error: " + bytes.error().message;
                break;
            }
            auto record = read_control_record(bytes->type, std::move(bytes->body), false);
            if (!record) {
                ended_by = "protocol error: " + record.error();
                break;
            }
            if (record->type == RecordType::Sync) {
                ++sync_messages_received_;
                sync_bytes_received_ += record->message.size();
                Inbound message;
                message.kind = Inbound::Kind::Message;
                message.peer = peer;
                message.session = session->number;
                message.bytes = std::move(record->message);
                // Awaiting deliver means that a full UI queue stops reading from this peer.
                if (!co_await deliver(std::move(message))) break;
            } else if (record->type == RecordType::BlobMissing) {
                fetcher_->missing(record->blob_id, peer);
            } else {
                Inbound wanted;
                wanted.kind = Inbound::Kind::BlobWanted;
                wanted.peer = peer;
                wanted.session = session->number;
                wanted.blob = std::move(record->blob_id);
                if (!co_await deliver(std::move(wanted))) break;
            }
        }
        if (!ended_by.empty()) log("sync: " + short_id(peer) + ": " + ended_by + "; disconnected");
    }
    // Order of cleanup: the session is ended and removed from the Hub, the UI gets Closed, Stop
    // makes write_control finish its stream, and the fetcher then re-asks without this peer.
    session->ended = true;
    hub_.remove(session);
    Inbound closed;
    closed.kind = Inbound::Kind::Closed;
    closed.peer = peer;
    closed.session = session->number;
    (void)co_await deliver(std::move(closed));
    (void)session->out.try_send(ControlItem{ControlItem::Kind::Stop, {}, {}});
    co_await connection.close();
    fetcher_->peers_changed();
    if (!stopping_) log("sync: connection with " + short_id(peer) + " ended");
}

// The single writer of the control stream, which keeps records whole and in queue order.
Task<void> Network::write_control(std::shared_ptr<Session> session,
                                  peer_endpoint::SendStream stream,
                                  async_runtime::Receiver<ControlItem> out) {
    auto self = shared_from_this();
    for (;;) {
        std::optional<ControlItem> item = co_await out.recv();
        if (!item || item->kind == ControlItem::Kind::Stop) break;
        Bytes record;
        switch (item->kind) {
            case ControlItem::Kind::Sync:
                ++sync_messages_sent_;
                sync_bytes_sent_ += item->bytes.size();
                record = encode_record(RecordType::Sync, item->bytes);
                break;
            case ControlItem::Kind::Want:
                record = encode_record(RecordType::BlobWant, bytes_of(item->blob));
                break;
            case ControlItem::Kind::Refuse:
                record = encode_record(RecordType::BlobMissing, bytes_of(item->blob));
                break;
            case ControlItem::Kind::Serve:
                // Past kMaxBlobsSentAtOnce concurrent sends, a Serve is answered with BlobMissing
                // instead. The counter is raised here and lowered by send_blob on every exit.
                if (session->blobs_sending.load() >= kMaxBlobsSentAtOnce) {
                    record = encode_record(RecordType::BlobMissing, bytes_of(item->blob));
                    break;
                }
                ++session->blobs_sending;
                async_runtime::spawn(co_await async_runtime::current_executor,
                                     send_blob(session, std::move(item->blob)));
                // The blob goes on its own stream, so nothing is written to the control stream.
                continue;
            case ControlItem::Kind::Close:
                session->ended = true;
                co_await session->connection.close();
                // Closes the whole connection and returns without finishing the stream.
                co_return;
            case ControlItem::Kind::Stop:
                break;
        }
        if (!co_await stream.write_all(record)) break;
    }
    (void)co_await stream.finish();
}

// Polls every idle_timeout/8, at least 1 ms. It holds the session only weakly. A record in
// progress with no new piece for idle_timeout closes the connection: with a 30 s idle timeout it
// checks every 3.75 s and closes within about 33.75 s.
Task<void> Network::watch_records(std::weak_ptr<Session> watched) {
    auto self = shared_from_this();
    const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        options_.idle_timeout);
    const auto step = std::max<std::chrono::milliseconds>(options_.idle_timeout / 8, 1ms);
    while (!stopping_) {
        co_await sleep_for(step);
        std::shared_ptr<Session> session = watched.lock();
        if (!session || session->ended) break;
        const std::int64_t since = session->record_progress.load();
        if (since == 0) continue;
        // record_progress holds a raw steady_clock tick count, which is turned back into a
        // duration here.
        const std::chrono::steady_clock::duration stalled =
            std::chrono::steady_clock::now().time_since_epoch() -
            std::chrono::steady_clock::duration(since);
        if (stalled < idle) continue;
        log("sync: " + short_id(session->peer) + " left a record half-sent for " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stalled).count()) +
            " ms; disconnected");
        co_await session->connection.close();
        break;
    }
}

Task<void> Network::send_blob(std::shared_ptr<Session> session, std::string id) {
    struct Done {
        Session& session;
        // Lowers the counter raised by write_control on every path out of send_blob.
        ~Done() { --session.blobs_sending; }
    } done{*session};
    // `has` first: a `get` that finds nothing would ask the peers for the blob.
    std::optional<Bytes> bytes;
    if (store_has(id)) bytes = store_get(id);
    if (!bytes) {
        (void)session->out.try_send(ControlItem{ControlItem::Kind::Refuse, {}, id});
        co_return;
    }
    auto stream = co_await session->connection.open_uni();
    if (!stream) co_return;
    // The receiver reads exactly this length after the header.
    const BlobHeader header{id, bytes->size()};
    const Bytes opening = with_kind(kBlobStream, encode_blob_header(header));
    if (!co_await stream->write_all(opening)) co_return;
    // Written in kWriteChunk slices. Example: 600 KiB goes as 256, 256 and 88 KiB.
    for (std::size_t at = 0; at < bytes->size(); at += kWriteChunk) {
        const std::size_t n = std::min(kWriteChunk, bytes->size() - at);
        if (!co_await stream->write_all(std::span(*bytes).subspan(at, n))) co_return;
    }
    (void)co_await stream->finish();
}

// Every unidirectional stream after the hello stream is taken as a blob stream, each handled in
// its own task. The loop ends when accepting fails.
Task<void> Network::accept_blob_streams(std::shared_ptr<Session> session) {
    auto self = shared_from_this();
    const async_runtime::Executor executor = co_await async_runtime::current_executor;
    for (;;) {
        auto stream = co_await session->connection.accept_uni();
        if (!stream) co_return;
        async_runtime::spawn(executor, receive_blob(session, std::move(*stream)));
    }
}

Task<void> Network::receive_blob(std::shared_ptr<Session> session,
                                 peer_endpoint::RecvStream stream) {
    auto self = shared_from_this();
    // The kind byte and the fixed-size blob header are read in one go.
    std::array<std::uint8_t, 1 + kBlobHeaderBytes> head{};
    auto read = co_await stream.read_exact(head);
    if (!read) co_return;
    // A wrong kind or a bad header closes the whole connection, not only the stream.
    if (head[0] != kBlobStream) {
        log("sync: " + short_id(session->peer) +
            ": protocol error: a stream of unknown kind; disconnected");
        co_await session->connection.close();
        co_return;
    }
    auto header = decode_blob_header(std::span(head).subspan<1>());
    if (!header) {
        log("sync: " + short_id(session->peer) + ": protocol error: " + header.error() +
            "; disconnected");
        co_await session->connection.close();
        co_return;
    }
    if (!fetcher_->expects(header->id, session->peer)) co_return;  // not asked for: not read
    auto bytes = co_await read_bytes(stream, static_cast<std::size_t>(header->length));
    if (!bytes) {
        fetcher_->missing(header->id, session->peer);
        co_return;
    }
    // Bytes that do not hash to the announced id, a failed read and a failed store all count as
    // this peer not having the blob.
    if (ostra::blob_id_for(*bytes) != header->id) {
        log("sync: " + short_id(session->peer) + " sent a blob that does not match its id");
        fetcher_->missing(header->id, session->peer);
        co_return;
    }
    auto stored = store_put(header->id, *bytes);
    if (!stored) {
        log("sync: blob " + short_id(header->id) + " cannot be stored: " + stored.error().message);
        fetcher_->missing(header->id, session->peer);
        co_return;
    }
    fetcher_->arrived(header->id);
    // Lets the UI notice that the blob is now in the store.
    wake();
}

// ---- The transport
// ------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kRuntimeWorkers = 2;

// Handler for the sync ALPN. admits runs before accept, and the network is held weakly, so the
// router does not keep it alive.
class SyncProtocol final : public peer_endpoint::ProtocolHandler {
  public:
    explicit SyncProtocol(std::weak_ptr<Network> network) : network_(std::move(network)) {}

    bool admits(const std::string& remote_id) override {
        auto network = network_.lock();
        if (!network) return false;
        if (network->trusts(remote_id)) return true;
        // Keyed by remote id, so each refused peer is logged at most once a minute.
        network->log_now_and_then("unlisted:" + remote_id,
                                  "sync: refused a connection from " + short_id(remote_id) +
                                      ", which the peers file does not list");
        return false;
    }

    async_runtime::Task<peer_endpoint::Result<void>> accept(
        peer_endpoint::Connection connection) override {
        // Awaits the whole session and reports success however it ended.
        if (auto network = network_.lock())
            co_await network->run_session(std::move(connection), false);
        co_return peer_endpoint::Result<void>();
    }

  private:
    std::weak_ptr<Network> network_;
};

// Tries the kept port on the IPv6 wildcard, then on IPv4, then a system-chosen port on each; the
// first bind that works wins. A fallback to a system port is logged with the last error.
std::optional<std::shared_ptr<peer_endpoint::Endpoint>> bind_endpoint(
    async_runtime::Runtime& runtime, const Options& options, std::uint16_t port,
    const std::function<void(const std::string&)>& log) {
    peer_endpoint::EndpointConfig config;
    config.identity_file = options.data_dir / kIdentityKeyFile;
    config.idle_timeout = options.idle_timeout;
    // Example: a 30 s idle timeout gives a 10 s keep-alive.
    config.keep_alive =
        std::max<std::chrono::milliseconds>(options.idle_timeout / 3, std::chrono::milliseconds(1));
    std::string last_error;
    // The kept port on both families, then on IPv4 alone; when it is taken, a port of the
    // system's choosing: peers are then reached only through connections this copy makes.
    const std::pair<const char*, std::uint16_t> attempts[] = {
        {"::", port}, {"0.0.0.0", port}, {"::", 0}, {"0.0.0.0", 0}};
    for (const auto& [host, attempt_port] : attempts) {
        config.bind_host = host;
        config.bind_port = attempt_port;
        // Blocks the calling thread until the bind finishes. The outer result is the runtime's;
        // the inner one is the bind's.
        auto bound = runtime.block_on(peer_endpoint::Endpoint::bind(config));
        if (bound && *bound) {
            if (attempt_port == 0) {
                log("sync: port " + std::to_string(port) + " cannot be used (" + last_error +
                    "); peers reach this copy only through connections it makes");
            }
            return std::move(**bound);
        }
        last_error =
            bound ? (*bound).error().message : std::string(async_runtime::to_string(bound.error()));
        // An identity key error fails the same way on every address, so no further attempts are
        // made.
        if (last_error.starts_with("identity key file")) break;
    }
    log("sync: cannot open the sync endpoint: " + last_error);
    return std::nullopt;
}

class QuicTransport final : public Transport {
  public:
    // Set once in start, from the address the endpoint bound.
    std::string ticket() const override { return ticket_; }

    // Each new listing gets its own dial loop on the runtime.
    void relist(std::vector<PeerTicket> peers) override {
        std::vector<SyncTicket> tickets;
        tickets.reserve(peers.size());
        for (PeerTicket& peer : peers)
            tickets.push_back(SyncTicket{std::move(peer.id), std::move(peer.addrs)});
        for (const Network::Listing& listing :
             network_->relist(std::move(tickets), runtime_->executor()))
            runtime_->spawn(network_->dial(listing));
        network_->wake();
    }

    bool lists(const std::string& id) const override { return network_->trusts(id); }
    std::vector<std::string> listed() const override { return network_->trusted_ids(); }

    std::optional<Inbound> next() override {
        std::optional<Inbound> event = inbound_.try_recv();
        // Releases the bytes reserved by reserve_inbound; as in deliver, only Message events carry
        // a reservation.
        if (event && event->kind == Inbound::Kind::Message) network_->taken(event->bytes.size());
        return event;
    }

    Traffic traffic() const override {
        Traffic traffic = network_->traffic();
        const peer_endpoint::Endpoint::DatagramBytes wire = endpoint_->datagram_bytes();
        traffic.wire_bytes_sent = wire.sent;
        traffic.wire_bytes_received = wire.received;
        return traffic;
    }

    ostra::BlobState want_blob(const std::string& id) override {
        // A stored blob reports Decoding without involving the fetcher.
        if (network_->store_has(id)) return ostra::BlobState::Decoding;
        return network_->fetcher().want(id);
    }

    void stop() override {
        // Runs only once; start also sets stopped_ when no endpoint was bound, so this never
        // closes a missing endpoint.
        if (stopped_) return;
        stopped_ = true;
        // Undoes the registration made in start, which happens only without a custom store.
        if (!network_->options().blobs) ostra::blobstore::set_remote(nullptr);
        network_->stop();
        router_.reset();
        (void)runtime_->block_on(endpoint_->close());
    }

    ~QuicTransport() override {
        stop();
        // Connections must go before the runtime whose I/O they use: the live sessions, and
        // those handed over and not yet taken (nothing is handed over once the network stops).
        network_->hub().close();
        // Drops undelivered events, whose links hold sessions and their connections.
        while (inbound_.try_recv()) {
        }
        endpoint_.reset();
        // Ends every task still running; they hold the network until then.
        runtime_.reset();
        // Released last, after the tasks that held it have ended.
        network_.reset();
    }

    static welm::Expected<std::unique_ptr<Transport>, std::string> start(
        const TransportContext& context) {
        const Options& options = context.options;
        // The port is settled before any thread starts, so a bad port fails early.
        auto port = sync_port(options.data_dir, options.port_override);
        if (!port) return welm::unexpected(port.error());
        auto transport = std::unique_ptr<QuicTransport>(new QuicTransport());
        auto runtime = async_runtime::Runtime::start(kRuntimeWorkers);
        if (!runtime) return welm::unexpected(std::string("the network threads cannot be started"));
        transport->runtime_ = std::move(*runtime);
        auto [sender, receiver] = async_runtime::bounded_queue<Inbound>(kInboundCapacity);
        transport->inbound_ = std::move(receiver);
        // A copy of the options whose log is the context's.
        Options network_options = options;
        network_options.log = context.log;
        transport->network_ = Network::create(network_options, context.own_id, std::move(sender));

        auto endpoint = bind_endpoint(*transport->runtime_, options, *port, context.log);
        if (!endpoint) {
            // Undoes the partial start; stopped_ keeps the destructor's stop() away from the
            // missing endpoint.
            transport->network_->stop();
            transport->runtime_.reset();
            transport->stopped_ = true;
            transport->network_->hub().close();
            return welm::unexpected(std::string("the sync endpoint cannot be opened"));
        }
        transport->endpoint_ = std::move(*endpoint);
        // The network reaches the endpoint only for dialling.
        transport->network_->set_endpoint(transport->endpoint_);
        const SyncTicket bound_at = transport->endpoint_->addr();
        // Built from the bound address, so it carries the system-chosen port when the kept one was
        // taken.
        transport->ticket_ = ticket_text(PeerTicket{bound_at.id, bound_at.addrs});
        transport->router_ =
            peer_endpoint::Router::builder(transport->endpoint_)
                .accept(std::string(kSyncAlpn),
                        std::make_shared<SyncProtocol>(transport->network_), sync_limits())
                .spawn();
        if (!options.blobs) ostra::blobstore::set_remote(transport->network_->fetcher_ptr());
        // The first address's port is logged, or 0 when it does not parse.
        const auto bound =
            peer_endpoint::parse_socket_addr(transport->endpoint_->addr().addrs.front());
        context.log("sync: listening on port " + std::to_string(bound ? bound->port : 0));
        return std::unique_ptr<Transport>(std::move(transport));
    }

  private:
    // Instances exist only through start.
    QuicTransport() = default;

    std::string ticket_;
    std::shared_ptr<async_runtime::Runtime> runtime_;
    std::shared_ptr<Network> network_;
    std::shared_ptr<peer_endpoint::Endpoint> endpoint_;
    std::shared_ptr<peer_endpoint::Router> router_;
    async_runtime::Receiver<Inbound> inbound_;
    bool stopped_ = false;
};

}  // namespace

welm::Expected<std::unique_ptr<Transport>, std::string> start_quic_transport(
    const TransportContext& context) {
    return QuicTransport::start(context);
}

// Builds a copy's ticket without starting the transport, from the kept identity, the port and the
// local addresses for that port. sync_port may pick a port and write it to the data directory.
welm::Expected<std::string, std::string> sync_ticket_for(
    const std::filesystem::path& data_dir, const std::optional<std::string>& port_override) {
    auto id = peer_endpoint::kept_identity_id(data_dir / kIdentityKeyFile);
    if (!id) return welm::unexpected(id.error().message);
    auto port = sync_port(data_dir, port_override);
    if (!port) return welm::unexpected(port.error());
    return ticket_text(PeerTicket{*id, peer_endpoint::local_socket_addresses("::", *port)});
}

}  // namespace replication
