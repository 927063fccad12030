// Received call media that the pump refused, counted by reason since the application started.
#pragma once

#include <cstdint>

namespace chat {

struct MediaDropCounts {
    // The named sender is not a participant with a ticket, or another endpoint delivered the frame.
    std::uint64_t unverified_sender = 0;
    // The sequence number is not newer than the sender's last one.
    std::uint64_t stale_sequence = 0;
    // A new sender while the per-sender state is full.
    std::uint64_t sender_limit = 0;
    // A picture larger than any this program sends.
    std::uint64_t oversized_picture = 0;
    // Audio of a sender already as far ahead of the playback clock as it may run (or whose
    // playback could not take it).
    std::uint64_t playback_full = 0;

    bool operator==(const MediaDropCounts&) const = default;
};

}  // namespace chat
