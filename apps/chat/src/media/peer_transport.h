// The peer-to-peer media transport: call media between participants over QUIC connections of the
// peer endpoint, under the protocol "welm-chat-media/0".
//
// Every participant runs one endpoint with a fresh identity and publishes its address as its call
// ticket. A participant sends its frames over one connection it opens to every other participant
// and receives theirs over the connections they open to it; each connection carries one
// unidirectional stream of records: a 4-byte little-endian length, then that many bytes of one
// frame's byte form (a length of 0 carries nothing).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "async_runtime/queue.h"
#include "async_runtime/runtime.h"
#include "media/transport.h"
#include "media/transport_start.h"
#include "peer_endpoint/endpoint.h"

namespace chat {

inline constexpr std::string_view kMediaAlpn = "welm-chat-media/0";
// Frames waiting per remote participant before further ones are dropped.
inline constexpr std::size_t kPeerQueueCapacity = 128;
// The longest record a receiver reads: the largest valid frame.
inline constexpr std::uint32_t kMaxMediaRecordBytes =
    static_cast<std::uint32_t>(kMaxMediaFrameBytes);
// A sender with nothing to send writes an empty record this often, so that the receiver's idle
// limit (kMediaReceiveLimits) spares a participant who is only muted.
inline constexpr std::chrono::seconds kMediaHeartbeat{10};

// What a participant sending to us may open and leave unread: its one stream of records, within
// a window of one largest record (length prefix included). A connection that carries nothing,
// not even a heartbeat, for 30 s is closed.
inline constexpr peer_endpoint::ProtocolLimits kMediaReceiveLimits{
    .max_incoming_streams = 1,
    .stream_window = kMaxMediaRecordBytes + 4,
    .connection_window = kMaxMediaRecordBytes + 4,
    .idle_timeout = std::chrono::seconds(30)};
// Media flows one way per connection: the participant we send to may open nothing on it.
inline constexpr peer_endpoint::ProtocolLimits kMediaSendLimits{
    .max_incoming_streams = 0, .stream_window = 0, .connection_window = 0};

// How often a quiet sender speaks up, and how long a receiver waits for it (tests shorten both).
struct MediaLinkTimes {
    std::chrono::milliseconds heartbeat = kMediaHeartbeat;
    std::chrono::milliseconds receive_idle = kMediaReceiveLimits.idle_timeout;
};

// The endpoint id a call ticket names; none for "sim://local" or any text that is not an endpoint
// address.
std::optional<std::string> ticket_endpoint_id(std::string_view ticket);

// The handler of incoming media connections: it feeds their frames into the incoming queue.
class MediaProtocol final : public peer_endpoint::ProtocolHandler {
  public:
    explicit MediaProtocol(async_runtime::Sender<ReceivedFrame> incoming)
        : incoming_(std::move(incoming)) {}

    async_runtime::Task<peer_endpoint::Result<void>> accept(
        peer_endpoint::Connection connection) override;

    // Writes "MediaProtocol".
    friend std::ostream& operator<<(std::ostream& out, const MediaProtocol&);

  private:
    async_runtime::Sender<ReceivedFrame> incoming_;
};

// The receiver of one incoming connection: reads its stream's records, decodes them and queues
// each frame tagged with the connection's remote endpoint id. Undecodable frames are skipped and
// frames meeting a full queue dropped; it ends at the stream's end, at a read failure, at a record
// longer than kMaxMediaRecordBytes ("media frame too large: {}") and once the queue's receiving
// side is gone. Fails only when the connection fails before its stream arrives.
async_runtime::Task<peer_endpoint::Result<void>> accept_media_frames(
    peer_endpoint::Connection connection, async_runtime::Sender<ReceivedFrame> incoming);

// The task feeding one remote participant: connects, opens the stream and writes every encoded
// frame of `outgoing` as a record until the queue is closed and empty or a write fails. With
// nothing to send for kMediaHeartbeat it writes an empty record.
async_runtime::Task<void> run_media_sender(std::shared_ptr<peer_endpoint::Endpoint> endpoint,
                                           peer_endpoint::EndpointAddr peer,
                                           async_runtime::Receiver<Bytes> outgoing,
                                           std::chrono::milliseconds heartbeat = kMediaHeartbeat);

struct MediaEndpoint {
    std::string ticket;
    std::shared_ptr<peer_endpoint::Endpoint> endpoint;
    std::shared_ptr<peer_endpoint::Router> router;
};

// Binds an endpoint with a new identity, routes "welm-chat-media/0" to a MediaProtocol feeding
// `incoming` (within kMediaReceiveLimits), and gives the ticket: the endpoint's address as JSON
// text.
async_runtime::Task<peer_endpoint::Result<MediaEndpoint>> start_media_endpoint(
    async_runtime::Sender<ReceivedFrame> incoming, peer_endpoint::EndpointConfig config = {},
    std::chrono::milliseconds receive_idle = kMediaReceiveLimits.idle_timeout);

class PeerMediaTransport final : public BookkeepingTransport {
  public:
    PeerMediaTransport(std::shared_ptr<async_runtime::Runtime> runtime, MediaEndpoint endpoint,
                       async_runtime::Receiver<ReceivedFrame> incoming,
                       std::chrono::milliseconds heartbeat = kMediaHeartbeat);
    PeerMediaTransport(const PeerMediaTransport&) = delete;
    PeerMediaTransport& operator=(const PeerMediaTransport&) = delete;
    // Closes the endpoint (the peers hear of it), then ends the runtime and its tasks.
    ~PeerMediaTransport() override;

    bool is_live() const override { return true; }
    std::optional<std::string> address() const override { return ticket_; }
    // False for the own ticket and for text that is not an endpoint address; otherwise true,
    // starting a sender task unless one is already known for the ticket.
    bool connect(std::string_view ticket) override;
    void keep_peers(std::span<const std::string> tickets) override;
    // True when at least one peer queue took the frame; a peer whose task has ended is removed.
    bool send_frame(MediaFrame frame) override;
    std::vector<ReceivedFrame> drain_frames() override;

    std::size_t peer_count() const { return peer_queues_.size(); }
    const std::shared_ptr<peer_endpoint::Endpoint>& endpoint() const { return endpoint_; }

  private:
    // Declared first so that it goes last, after everything that runs on it.
    std::shared_ptr<async_runtime::Runtime> runtime_;
    std::string ticket_;
    std::shared_ptr<peer_endpoint::Endpoint> endpoint_;
    std::shared_ptr<peer_endpoint::Router> router_;
    async_runtime::Receiver<ReceivedFrame> incoming_;
    std::map<std::string, async_runtime::Sender<Bytes>, std::less<>> peer_queues_;
    std::chrono::milliseconds heartbeat_;
};

// The peer-to-peer start for create_media_transport: runs start_media_endpoint on the runtime it
// is handed, the calling thread waiting, and gives the live transport; nullptr when it fails.
std::unique_ptr<MediaTransport> start_peer_media_transport(
    PeerTransportStart start, peer_endpoint::EndpointConfig config = {}, MediaLinkTimes times = {});

}  // namespace chat
