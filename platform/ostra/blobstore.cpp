/*
 * Holds the process-wide store and remote in one mutex-guarded slot and routes the free functions
 * through them. Each call copies the pointer under the lock and then works without it, so a store
 * replaced mid-call stays alive for that call and a slow store does not hold up `set_store`. `get`
 * and `state` ask the remote only for well-formed ids the store lacks.
 */
#include "ostra/blobstore.h"

namespace ostra::blobstore {
namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<BlobStore> store;
    std::shared_ptr<RemoteBlobs> remote;
};

Installed& installed() {
    // A function-local static, so the slot exists before its first use whatever the order of
    // static initialisation.
    static Installed slot;
    return slot;
}

std::shared_ptr<BlobStore> current() {
    Installed& slot = installed();
    std::lock_guard lock(slot.mutex);
    return slot.store;
}

std::shared_ptr<RemoteBlobs> current_remote() {
    Installed& slot = installed();
    std::lock_guard lock(slot.mutex);
    return slot.remote;
}

Error no_store() { return Error{Error::Kind::NoStore, "no blob store is installed"}; }

}  // namespace

void set_store(std::shared_ptr<BlobStore> store) {
    Installed& slot = installed();
    std::shared_ptr<BlobStore> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.store, std::move(store));
    }
    // `previous` is released outside the lock.
}

void set_remote(std::shared_ptr<RemoteBlobs> remote) {
    Installed& slot = installed();
    std::shared_ptr<RemoteBlobs> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.remote, std::move(remote));
    }
}

Result<BlobId> put(std::span<const std::uint8_t> bytes) {
    auto store = current();
    if (!store) return welm::unexpected(no_store());
    return store->put(bytes);
}

Result<BlobId> put_checked(std::string_view id, std::span<const std::uint8_t> bytes) {
    auto store = current();
    if (!store) return welm::unexpected(no_store());
    return store->put_checked(id, bytes);
}

Result<std::optional<Bytes>> get(std::string_view id) {
    auto store = current();
    if (!store) return welm::unexpected(no_store());
    auto got = store->get(id);
    // Only a successful lookup that found nothing asks the remote; a store error is handed back as
    // is, and the remote's answer is not used here.
    if (got && !*got && is_blob_id(id)) {
        if (auto remote = current_remote()) (void)remote->want(id);
    }
    return got;
}

bool has(std::string_view id) {
    auto store = current();
    return store && store->has(id);
}

BlobState state(std::string_view id) {
    // Bytes that are present count as Decoding even with a remote installed, so the remote is not
    // asked.
    if (has(id)) return BlobState::Decoding;
    auto remote = current_remote();
    if (!remote || !is_blob_id(id)) return BlobState::Unavailable;
    return remote->want(id);
}

Result<std::uint64_t> evict_unreferenced(
    const std::function<bool(std::string_view id)>& referenced) {
    auto store = current();
    if (!store) return welm::unexpected(no_store());
    return store->evict_unreferenced(referenced);
}

}  // namespace ostra::blobstore
