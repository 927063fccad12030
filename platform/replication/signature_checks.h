// Signatures of received changes verified on threads of their own. The check of a sync message
// reads each change's signature record and queues its verification here; the message is applied
// only once `settle` found every one valid. The verifications of a large message (the first sync
// of a long history) so run beside the reading of its changes and on several cores, and cost the
// UI thread little more than the reading.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "automerge_doc/types.h"
#include "peer_endpoint/kept_signer.h"

namespace replication {

// A signature record as read, not yet verified.
struct ClaimedSignature {
    peer_endpoint::SigningKey key{};
    peer_endpoint::Signature signature{};
};

// The record of a change whose chunk contents are `contents` and whose extra bytes are the last
// `extra_bytes` of them; none when it carries none.
std::optional<ClaimedSignature> read_signature_record(std::span<const std::uint8_t> contents,
                                                      std::size_t extra_bytes);

class SignatureChecks {
  public:
    // `threads` helpers (at least one) besides the thread that settles.
    explicit SignatureChecks(std::size_t threads);
    SignatureChecks(const SignatureChecks&) = delete;
    SignatureChecks& operator=(const SignatureChecks&) = delete;
    ~SignatureChecks();

    // Queues the verification of `claimed` over the change's contents before its record. `add` and
    // `settle` are called from one thread.
    void add(const automerge_doc::ChangeHash& hash, std::span<const std::uint8_t> contents,
             const ClaimedSignature& claimed);
    // Waits until every queued verification is done, helping with them; the first change (in the
    // order added) whose signature does not verify, if any. Starts afresh after.
    std::optional<automerge_doc::ChangeHash> settle();

    // The number of helpers for this machine.
    static std::size_t helpers_for_this_machine();

  private:
    // Verifications handed over together: the signed bytes of each, back to back.
    struct Batch {
        struct Entry {
            std::size_t order = 0;
            automerge_doc::ChangeHash hash;
            std::size_t offset = 0;
            std::size_t length = 0;
            ClaimedSignature claimed;
        };
        std::vector<Entry> entries;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kBatchEntries = 32;

    void flush();
    // Runs one batch, if one waits; whether one did. Called with `lock` held; releases it
    // meanwhile.
    bool run_one(std::unique_lock<std::mutex>& lock);
    void help();

    Batch filling_;  // the caller's, until handed over
    std::mutex mutex_;
    std::condition_variable work_;  // a batch was queued, or the end came
    std::condition_variable done_;  // a batch ended
    std::deque<Batch> queued_;
    std::size_t running_ = 0;
    std::size_t added_ = 0;
    std::optional<std::pair<std::size_t, automerge_doc::ChangeHash>> failed_;
    bool ending_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace replication
