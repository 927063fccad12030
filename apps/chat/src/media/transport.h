// The call media transport: the one interface through which the window sends and receives call
// media, and its in-memory loopback.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/frame.h"

namespace chat {

// Frames handed back by one drain, at most.
inline constexpr std::size_t MAX_DRAINED_EVENTS = 64;

// The loopback's call ticket.
inline constexpr std::string_view kSimulatedTicket = "sim://local";

// A frame as a transport delivers it, with the identity of the endpoint whose connection carried
// it, in the form its call ticket's "id" holds; none for the loopback.
struct ReceivedFrame {
    MediaFrame frame;
    std::optional<std::string> endpoint_id;

    bool operator==(const ReceivedFrame&) const = default;
};

// All calls come from the UI thread; none of them waits.
class MediaTransport {
public:
    virtual ~MediaTransport() = default;

    // True for the peer-to-peer transport, false for the loopback.
    virtual bool is_live() const = 0;
    // The local call ticket.
    virtual std::optional<std::string> address() const = 0;
    // Starts sending to the participant behind `ticket`.
    virtual bool connect(std::string_view ticket) = 0;
    // Stops sending to every participant whose ticket is not among `tickets`: what is queued for
    // one goes out, then its connection closes. The call's participants are kept this way, so
    // media never outlives a participant's place in the call, nor ours.
    virtual void keep_peers(std::span<const std::string> tickets) = 0;
    virtual void publish_kind(MediaKind kind) = 0;
    virtual void unpublish_kind(MediaKind kind) = 0;
    virtual void add_peer(std::string user_id) = 0;
    // Never blocks: a frame that cannot be taken is dropped and the answer is false.
    virtual bool send_frame(MediaFrame frame) = 0;
    // Up to MAX_DRAINED_EVENTS received frames, oldest first; the rest wait for the next call.
    virtual std::vector<ReceivedFrame> drain_frames() = 0;
};

// The published kinds and the peer list both transports keep. Nothing reads them when sending or
// receiving; they are bookkeeping.
class TransportBookkeeping {
public:
    // Adds the kind unless it is there already.
    void publish_kind(MediaKind kind);
    // Removes every occurrence of the kind.
    void unpublish_kind(MediaKind kind);
    // Appends the user unless it is there already.
    void add_peer(std::string user_id);

    const std::vector<MediaKind>& published_kinds() const { return published_; }
    const std::vector<std::string>& peers() const { return peers_; }

private:
    std::vector<MediaKind> published_;
    std::vector<std::string> peers_;
};

// A transport that keeps the bookkeeping itself: the published kinds and the peer list.
class BookkeepingTransport : public MediaTransport {
public:
    void publish_kind(MediaKind kind) final { lists_.publish_kind(kind); }
    void unpublish_kind(MediaKind kind) final { lists_.unpublish_kind(kind); }
    void add_peer(std::string user_id) final { lists_.add_peer(std::move(user_id)); }

    const TransportBookkeeping& bookkeeping() const { return lists_; }

private:
    TransportBookkeeping lists_;
};

// An in-memory loopback: every valid frame sent comes back, without an endpoint identity, to the
// same application. No threads and no locks.
class SimulatedMediaTransport final : public BookkeepingTransport {
public:
    static constexpr std::size_t kCapacity = 128;

    bool is_live() const override { return false; }
    std::optional<std::string> address() const override { return std::string(kSimulatedTicket); }
    bool connect(std::string_view) override { return true; }
    void keep_peers(std::span<const std::string>) override {}
    // Takes a valid frame while fewer than kCapacity frames wait.
    bool send_frame(MediaFrame frame) override;
    std::vector<ReceivedFrame> drain_frames() override;

    std::size_t queued() const { return queue_.size(); }

private:
    std::deque<MediaFrame> queue_;
};

// A new, empty loopback.
std::unique_ptr<MediaTransport> simulated_media_transport();

}  // namespace chat
