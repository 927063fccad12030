/*
 * Implements the bookkeeping lists and the loopback queue. Kinds and peers are appended only if
 * absent and keep their first-insertion order. A frame sent to the loopback waits in a FIFO deque
 * until a drain moves up to MAX_DRAINED_EVENTS of them out, each tagged with no endpoint identity.
 */
#include "media/transport.h"

#include <algorithm>
#include <utility>

namespace chat {

void TransportBookkeeping::publish_kind(MediaKind kind) {
    // A linear search is enough for these short lists, and it keeps out duplicates without
    // reordering them.
    if (std::find(published_.begin(), published_.end(), kind) == published_.end()) {
        published_.push_back(kind);
    }
}

void TransportBookkeeping::unpublish_kind(MediaKind kind) { std::erase(published_, kind); }

void TransportBookkeeping::add_peer(std::string user_id) {
    if (std::find(peers_.begin(), peers_.end(), user_id) == peers_.end()) {
        peers_.push_back(std::move(user_id));
    }
}

bool SimulatedMediaTransport::send_frame(MediaFrame frame) {
    // Validating first means an invalid frame is refused regardless of room, and a full queue (128
    // frames) refuses even a valid one.
    if (!validate_media_frame(frame) || queue_.size() >= kCapacity) return false;
    queue_.push_back(std::move(frame));
    return true;
}

std::vector<ReceivedFrame> SimulatedMediaTransport::drain_frames() {
    // With 100 frames queued, this drain takes 64 and the next one takes 36.
    const std::size_t count = std::min(queue_.size(), MAX_DRAINED_EVENTS);
    std::vector<ReceivedFrame> drained;
    drained.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The front element is moved out before it is popped, so no frame is copied.
        drained.push_back(ReceivedFrame{std::move(queue_.front()), std::nullopt});
        queue_.pop_front();
    }
    return drained;
}

std::unique_ptr<MediaTransport> simulated_media_transport() {
    return std::make_unique<SimulatedMediaTransport>();
}

}  // namespace chat
