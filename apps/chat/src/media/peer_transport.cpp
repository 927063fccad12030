/*
 * Carries encoded media frames between peers over one-way streams of peer_endpoint connections.
 * Each record on a stream is a 4-byte little-endian length followed by that many bytes, and an
 * empty record is sent when no frame arrives within the heartbeat. PeerMediaTransport keeps a
 * bounded queue per peer ticket, and each queue is read by a run_media_sender task that connects,
 * opens a stream and writes records. On the receiving side the router hands connections to
 * MediaProtocol, whose accept_media_frames decodes records into the incoming queue that
 * drain_frames empties. The destructor tears these parts down in a fixed order.
 */
#include "media/peer_transport.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace chat {

using async_runtime::Task;
using async_runtime::TrySend;
using peer_endpoint::Result;

namespace {

std::uint32_t read_u32_le(const std::array<std::uint8_t, 4>& bytes) {
    // Little-endian: the bytes 01 00 00 00 give 1.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::array<std::uint8_t, 4> u32_le(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The next record's bytes; an error at the stream's end, at a read failure and for a length
// beyond the largest frame (nothing of that record is read). The record grows as its bytes
// arrive: a length alone costs nothing.
Task<Result<Bytes>> read_record(peer_endpoint::RecvStream& stream) {
    std::array<std::uint8_t, 4> prefix{};
    if (auto read = co_await stream.read_exact(prefix); !read)
        co_return welm::unexpected(read.error());
    const std::uint32_t length = read_u32_le(prefix);
    // Checked before any allocation, so an oversized length is refused without reading its body.
    if (length > kMaxMediaRecordBytes) {
        co_return peer_endpoint::fail("media frame too large: " + std::to_string(length));
    }
    Bytes record;
    // A zero length, the sender's heartbeat, comes back as an empty record.
    if (length > 0) {
        if (auto read = co_await stream.read_into(record, length); !read)
            co_return welm::unexpected(read.error());
    }
    co_return record;
}

// Ends the sender's stream; whether the peer hears of it no longer matters.
Task<void> finish_quietly(peer_endpoint::SendStream& stream) {
    (void)co_await stream.finish();
}

}  // namespace

std::optional<std::string> ticket_endpoint_id(std::string_view ticket) {
    auto addr = peer_endpoint::parse_endpoint_addr(ticket);
    if (!addr) return std::nullopt;
    return std::move(addr->id);
}

std::ostream& operator<<(std::ostream& out, const MediaProtocol&) {
    return out << "MediaProtocol";
}

Task<Result<void>> MediaProtocol::accept(peer_endpoint::Connection connection) {
    return accept_media_frames(std::move(connection), incoming_);
}

Task<Result<void>> accept_media_frames(peer_endpoint::Connection connection,
                                       async_runtime::Sender<ReceivedFrame> incoming) {
    // Only the connection's first one-way stream is read.
    auto stream = co_await connection.accept_uni();
    if (!stream) co_return welm::unexpected(stream.error());
    for (;;) {
        auto record = co_await read_record(*stream);
        // The stream's end, a failed read and an oversized length all end the receiver normally.
        if (!record) co_return Result<void>();
        // Empty records are heartbeats, and bytes that do not decode are dropped while the stream
        // goes on.
        if (record->empty()) continue;
        auto frame = decode_media_frame(*record);
        if (!frame) continue;
        ReceivedFrame received{std::move(*frame), connection.remote_id()};
        // When the queue is full the frame is dropped, but the receiver keeps reading; a closed
        // queue ends it.
        if (incoming.try_send(std::move(received)) == TrySend::Closed) co_return Result<void>();
    }
}

Task<void> run_media_sender(std::shared_ptr<peer_endpoint::Endpoint> endpoint,
                            peer_endpoint::EndpointAddr peer,
                            async_runtime::Receiver<Bytes> outgoing,
                            std::chrono::milliseconds heartbeat) {
    auto connection =
        co_await endpoint->connect(std::move(peer), std::string(kMediaAlpn), kMediaSendLimits);
    // A failed connect ends the task without notice.
    if (!connection) co_return;
    // Let go of while it connected: nothing to send, and the connection closes with the task.
    if (outgoing.closed()) co_return;
    auto stream = co_await connection->open_uni();
    if (!stream) co_return;
    for (;;) {
        async_runtime::TimedRecv<Bytes> next = co_await outgoing.recv_for(heartbeat);
        // No value and no timeout means the queue is closed and empty, which ends the loop; a
        // timeout sends an empty record instead.
        if (!next.value && !next.timed_out) break;
        const Bytes frame = next.value ? std::move(*next.value) : Bytes{};
        // The cast cannot truncate, because encoded frames are at most 2,097,431 bytes.
        const auto prefix = u32_le(static_cast<std::uint32_t>(frame.size()));
        if (!co_await stream->write_all(prefix)) break;
        if (!frame.empty() && !co_await stream->write_all(frame)) break;
    }
    co_await finish_quietly(*stream);
}

Task<Result<MediaEndpoint>> start_media_endpoint(async_runtime::Sender<ReceivedFrame> incoming,
                                                 peer_endpoint::EndpointConfig config,
                                                 std::chrono::milliseconds receive_idle) {
    // The receive limits with the idle timeout replaced by the caller's value.
    peer_endpoint::ProtocolLimits limits = kMediaReceiveLimits;
    limits.idle_timeout = receive_idle;
    auto endpoint = co_await peer_endpoint::Endpoint::bind(std::move(config));
    if (!endpoint) co_return welm::unexpected(endpoint.error());
    auto router = peer_endpoint::Router::builder(*endpoint)
                      .accept(std::string(kMediaAlpn),
                              std::make_shared<MediaProtocol>(std::move(incoming)), limits)
                      .spawn();
    // The ticket is the JSON form of this endpoint's address; connect parses peers' tickets back
    // with parse_endpoint_addr.
    std::string ticket = peer_endpoint::endpoint_addr_to_json((*endpoint)->addr());
    co_return MediaEndpoint{std::move(ticket), std::move(*endpoint), std::move(router)};
}

PeerMediaTransport::PeerMediaTransport(std::shared_ptr<async_runtime::Runtime> runtime,
                                       MediaEndpoint endpoint,
                                       async_runtime::Receiver<ReceivedFrame> incoming,
                                       std::chrono::milliseconds heartbeat)
    : runtime_(std::move(runtime)),
      ticket_(std::move(endpoint.ticket)),
      endpoint_(std::move(endpoint.endpoint)),
      router_(std::move(endpoint.router)),
      incoming_(std::move(incoming)),
      heartbeat_(heartbeat) {}

PeerMediaTransport::~PeerMediaTransport() {
    // Drops the router, blocks until the endpoint has closed, then drops the peer queues, which
    // closes them and ends their sender tasks' loops.
    router_.reset();
    (void)runtime_->block_on(endpoint_->close());
    peer_queues_.clear();
    endpoint_.reset();
}

bool PeerMediaTransport::connect(std::string_view ticket) {
    // Connecting to its own ticket is refused; a known ticket succeeds without starting a second
    // task.
    if (ticket == ticket_) return false;
    if (peer_queues_.find(ticket) != peer_queues_.end()) return true;
    auto addr = peer_endpoint::parse_endpoint_addr(ticket);
    if (!addr) return false;
    auto [sender, receiver] = async_runtime::bounded_queue<Bytes>(kPeerQueueCapacity);
    runtime_->spawn(run_media_sender(endpoint_, std::move(*addr), std::move(receiver), heartbeat_));
    peer_queues_.emplace(std::string(ticket), std::move(sender));
    return true;
}

void PeerMediaTransport::keep_peers(std::span<const std::string> tickets) {
    // Dropping a peer's sending side closes its queue; its task then finishes the stream.
    std::erase_if(peer_queues_, [&](const auto& entry) {
        return std::find(tickets.begin(), tickets.end(), entry.first) == tickets.end();
    });
}

bool PeerMediaTransport::send_frame(MediaFrame frame) {
    const std::optional<Bytes> encoded = encode_media_frame(frame);
    if (!encoded) return false;
    bool accepted = false;
    for (auto it = peer_queues_.begin(); it != peer_queues_.end();) {
        // Each peer queue receives its own copy of the encoded bytes.
        Bytes copy = *encoded;
        switch (it->second.try_send(std::move(copy))) {
            case TrySend::Sent:
                accepted = true;
                ++it;
                break;
            // A full queue drops this frame for that peer only.
            case TrySend::Full:
                ++it;
                break;
            case TrySend::Closed:
                // A closed queue means its sender task has ended, so the peer is forgotten.
                it = peer_queues_.erase(it);
                break;
        }
    }
    // True when at least one peer queued the frame.
    return accepted;
}

std::vector<ReceivedFrame> PeerMediaTransport::drain_frames() {
    std::vector<ReceivedFrame> drained;
    // At most MAX_DRAINED_EVENTS frames are taken per call; the rest wait for the next call.
    while (drained.size() < MAX_DRAINED_EVENTS) {
        std::optional<ReceivedFrame> next = incoming_.try_recv();
        if (!next) break;
        drained.push_back(std::move(*next));
    }
    return drained;
}

std::unique_ptr<MediaTransport> start_peer_media_transport(PeerTransportStart start,
                                                           peer_endpoint::EndpointConfig config,
                                                           MediaLinkTimes times) {
    auto started = start.runtime->block_on(start_media_endpoint(
        std::move(start.incoming_sender), std::move(config), times.receive_idle));
    // Null when starting the endpoint fails at either level.
    if (!started || !*started) return nullptr;
    return std::make_unique<PeerMediaTransport>(std::move(start.runtime), std::move(**started),
                                                std::move(start.incoming), times.heartbeat);
}

}  // namespace chat
