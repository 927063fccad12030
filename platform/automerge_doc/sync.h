// The sync protocol: two peers bring their copies of a document to the same changes by
// exchanging messages, each keeping a SyncState for the other. Compatible with the reference
// library (its state machine, its V1 and V2 messages, its flags and its persisted state).
//
// The loop, per connection: call generate_sync_message and send what it returns (nothing: there
// is nothing to say yet); on each message received call receive_sync_message, then generate
// again. The protocol assumes a reliable, ordered stream: after a reconnection, start from the
// persisted state (decode_sync_state(encode_sync_state(old))) or from init_sync_state().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "automerge_doc/document.h"
#include "automerge_doc/sync/bloom.h"
#include "automerge_doc/types.h"

namespace automerge_doc {

// What a peer has: the heads of the last sync with us and a filter of the changes it has added
// since.
struct SyncHave {
    std::vector<ChangeHash> last_sync;
    BloomFilter bloom;
    bool operator==(const SyncHave&) const = default;
};

// The first byte of a message. V2 messages may carry a whole document as one chunk; a peer
// sends them only to peers whose messages carried flags.
enum class SyncMessageVersion : std::uint8_t { V1 = 0x42, V2 = 0x43 };

// Bits of a message's flags. Ours always say kSyncFlagSupportsReset (this side has no
// read-only mode, so never sends the other two); a peer's read-only flag is honoured by sending
// it no changes.
inline constexpr std::uint8_t kSyncFlagReset = 1 << 0;          // forget what you sent me
inline constexpr std::uint8_t kSyncFlagReadOnly = 1 << 1;       // I apply no changes
inline constexpr std::uint8_t kSyncFlagSupportsReset = 1 << 2;  // I understand kSyncFlagReset

struct SyncMessage {
    SyncMessageVersion version = SyncMessageVersion::V1;
    std::vector<ChangeHash> heads;  // the sender's heads
    std::vector<ChangeHash> need;   // changes the sender asks for by hash
    std::vector<SyncHave> have;
    // Byte strings of chunks (change chunks, or a document chunk), applied as one sequence.
    std::vector<Bytes> changes;
    // The flag bits; none when the message has no flags section (a peer that only knows V1).
    std::optional<std::uint8_t> flags;
    bool operator==(const SyncMessage&) const = default;
};

// Bounds on a message read from a peer, beyond what its length bounds already.
struct SyncLimits {
    std::size_t max_bytes = std::size_t{256} << 20;  // the whole message
    std::size_t max_changes = std::size_t{1} << 20;  // entries of its change list
    std::size_t max_haves = 16;                      // the reference sends at most one
    BloomLimits bloom;
};

// Refuses with a clear error: a wrong first byte, truncated or malformed fields, counts that
// the remaining bytes cannot hold, anything past `limits`. Bytes after the flags section are
// ignored, as the reference does.
Result<SyncMessage> decode_sync_message(std::span<const std::uint8_t> bytes,
                                        const SyncLimits& limits = {});
Bytes encode_sync_message(const SyncMessage& message);

// The state of the sync with one peer.
struct SyncState {
    std::vector<ChangeHash> shared_heads;                // heads both sides are known to have
    std::vector<ChangeHash> last_sent_heads;             // our heads in the last message we sent
    std::optional<std::vector<ChangeHash>> their_heads;  // from their last message
    std::optional<std::vector<ChangeHash>> their_need;
    std::optional<std::vector<SyncHave>> their_have;
    std::set<ChangeHash> sent_hashes;  // changes sent and not yet seen in their heads
    // A message went out and no answer has come back: generate sends nothing new meanwhile.
    bool in_flight = false;
    bool have_responded = false;  // we sent at least one message
    // From their last message with flags: they read V2 messages (any flags section says so)
    // and honour kSyncFlagReset; they apply no changes.
    bool peer_v2 = false;
    bool peer_supports_reset = false;
    bool peer_read_only = false;

    bool operator==(const SyncState&) const = default;
};

SyncState init_sync_state();
// Only what outlives a connection: the shared heads.
Bytes encode_sync_state(const SyncState& state);
// A state to resume from after a reconnection; refuses a wrong first byte and truncated heads.
Result<SyncState> decode_sync_state(std::span<const std::uint8_t> bytes);

// The next message for the peer of `state`, or none when there is nothing to send (the peer
// is up to date, or an earlier message still waits for its answer). Updates `state`.
std::optional<Bytes> generate_sync_message(Document& doc, SyncState& state);

// Decodes a message from the peer of `state` and applies its changes to `doc` (as
// Document::apply_chunks does: within the IncomingBudget of the message's size, counted before
// anything is applied; each change whole or not at all; a refused change stops there and is the
// error, the changes before it stay). A message that does not decode, or whose changes are past
// the budget, changes nothing; one whose changes are refused leaves `state` as it was. Never
// throws, not even when memory runs out.
Result<void> receive_sync_message(Document& doc, SyncState& state,
                                  std::span<const std::uint8_t> message,
                                  const SyncLimits& limits = {});

}  // namespace automerge_doc
