/*
 * Verifies the signature records of received changes on helper threads, so that a sync message can
 * be applied once every claimed signature checks out. add copies each change's signed bytes into a
 * filling batch and queues it when full. settle queues the last batch, runs queued batches on the
 * calling thread too, waits for the helpers, reports the earliest failure in add order, and
 * resets.
 */
#include "replication/signature_checks.h"

#include <algorithm>
#include <utility>

#include "replication/signatures.h"

namespace replication {

std::optional<ClaimedSignature> read_signature_record(std::span<const std::uint8_t> contents,
                                                      std::size_t extra_bytes) {
    // Only extra bytes of exactly kSignatureRecordBytes can form a record. Any other size means
    // the change carries none.
    if (extra_bytes != kSignatureRecordBytes || contents.size() < extra_bytes) return std::nullopt;
    const auto record = contents.last(kSignatureRecordBytes);
    if (record[0] != kSignatureTag) return std::nullopt;
    ClaimedSignature out;
    // The record sits at the end of the contents: a tag byte, then the key, then the signature.
    std::copy_n(record.begin() + 1, out.key.size(), out.key.begin());
    std::copy_n(record.begin() + 1 + out.key.size(), out.signature.size(), out.signature.begin());
    return out;
}

SignatureChecks::SignatureChecks(std::size_t threads) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        helpers_.emplace_back([this] { help(); });
}

SignatureChecks::~SignatureChecks() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

std::size_t SignatureChecks::helpers_for_this_machine() {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Leaves a core for the settling thread. 8 cores give 7 helpers, and 1 core (or a reported
    // count of 0) gives 1. Never more than 7.
    return std::clamp<std::size_t>(cores - 1, 1, 7);
}

void SignatureChecks::add(const automerge_doc::ChangeHash& hash,
                          std::span<const std::uint8_t> contents,
                          const ClaimedSignature& claimed) {
    Batch::Entry entry;
    entry.order = added_++;
    entry.hash = hash;
    entry.offset = filling_.bytes.size();
    // The signed message is the contents without the trailing record, so contents must end with
    // one, as read_signature_record requires.
    entry.length = contents.size() - kSignatureRecordBytes;
    entry.claimed = claimed;
    filling_.bytes.insert(filling_.bytes.end(), contents.begin(),
                          contents.begin() + static_cast<std::ptrdiff_t>(entry.length));
    filling_.entries.push_back(entry);
    if (filling_.entries.size() >= kBatchEntries) flush();
}

void SignatureChecks::flush() {
    if (filling_.entries.empty()) return;
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::exchange(filling_, {}));
    }
    work_.notify_one();
}

bool SignatureChecks::run_one(std::unique_lock<std::mutex>& lock) {
    if (queued_.empty()) return false;
    Batch batch = std::move(queued_.front());
    queued_.pop_front();
    ++running_;
    lock.unlock();
    std::optional<std::pair<std::size_t, automerge_doc::ChangeHash>> first_failed;
    for (const Batch::Entry& entry : batch.entries) {
        const auto message = std::span(batch.bytes).subspan(entry.offset, entry.length);
        if (!peer_endpoint::verify_signature(entry.claimed.key, message, entry.claimed.signature)) {
            first_failed.emplace(entry.order, entry.hash);
            break;  // the rest of the batch comes after it
        }
    }
    lock.lock();
    --running_;
    // Batches finish in any order, so only the failure added earliest is kept. For example, a
    // failure at order 40 replaces one at order 70.
    if (first_failed && (!failed_ || first_failed->first < failed_->first)) failed_ = first_failed;
    done_.notify_all();
    return true;
}

void SignatureChecks::help() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return ending_ || !queued_.empty(); });
        if (ending_) return;
        run_one(lock);
    }
}

std::optional<automerge_doc::ChangeHash> SignatureChecks::settle() {
    flush();
    std::unique_lock lock(mutex_);
    // The settling thread drains the queue itself, then waits for batches that helpers still hold.
    while (run_one(lock)) {
    }
    done_.wait(lock, [&] { return running_ == 0 && queued_.empty(); });
    std::optional<automerge_doc::ChangeHash> failed;
    if (failed_) failed = failed_->second;
    failed_.reset();
    // Order numbers restart at 0 for the next message.
    added_ = 0;
    return failed;
}

}  // namespace replication
