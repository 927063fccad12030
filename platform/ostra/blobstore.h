// The blob store: content-addressed bytes on the local file system.
//
// A blob's id is the SHA-256 of its bytes as 64 lower-case hexadecimal digits; equal content gives
// the same id. The program installs one store for the whole process (`blobstore::set_store`) and
// then reads and writes through the free functions of `ostra::blobstore`, which are safe to call
// from any thread.
//
// The file store keeps each blob as root/<first two digits>/<remaining 62 digits>, written whole
// to a temporary file and renamed into place, and hashes a blob again whenever it is read, so a
// file damaged on disk is refused and never handed out as the blob.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace ostra {

using Bytes = std::vector<std::uint8_t>;
using BlobId = std::string;

struct Error {
    enum class Kind {
        NoStore,     // no store is installed
        InvalidId,   // not 64 hexadecimal digits
        TooLarge,    // larger than the store's largest blob
        Full,        // the store's byte budget or blob count would be exceeded
        IdMismatch,  // the bytes do not hash to the id they were given with
        Damaged,     // the stored file no longer hashes to its id
        Io,          // the file system refused
    };
    Kind kind = Kind::Io;
    std::string message;
};

template <class T>
using Result = welm::Expected<T, Error>;

// The id of these bytes: lower-case hexadecimal SHA-256.
BlobId blob_id_for(std::span<const std::uint8_t> bytes);

// Whether `id` has the form of a blob id: exactly 64 hexadecimal digits, in either case.
bool is_blob_id(std::string_view id);

// What a store offers. Implementations must be safe to call from any thread.
class BlobStore {
public:
    virtual ~BlobStore() = default;

    // The blob's bytes; none when the store does not hold it (a malformed id is not found).
    virtual Result<std::optional<Bytes>> get(std::string_view id) const = 0;
    // Stores the bytes and answers their id. Storing content that is already there is no error.
    virtual Result<BlobId> put(std::span<const std::uint8_t> bytes) = 0;
    // A put that refuses, storing nothing, unless the bytes hash to `id`.
    virtual Result<BlobId> put_checked(std::string_view id, std::span<const std::uint8_t> bytes) = 0;
    // Housekeeping: removes blobs for which `referenced` answers false, oldest first, until the
    // store is back within its soft blob count. Answers how many were removed.
    virtual Result<std::uint64_t> evict_unreferenced(
        const std::function<bool(std::string_view id)>& referenced) = 0;
    virtual bool has(std::string_view id) const = 0;
};

// The file store.
class FsBlobStore final : public BlobStore {
public:
    // The user data directory ($XDG_DATA_HOME when it is an absolute path, else
    // $HOME/.local/share) joined with "welm/blobs"; empty when there is no home directory.
    // The directory is created by the first put, not here.
    static std::filesystem::path default_root();

    // `max_blob_bytes`: a put of more bytes is refused. `max_total_bytes` and
    // `hard_blob_count`: a put that would take the store past either is refused.
    // `soft_blob_count`: the size `evict_unreferenced` trims the store back to.
    // The bookkeeping starts empty and is filled from the root on first use.
    FsBlobStore(std::filesystem::path root, std::uint64_t max_blob_bytes,
                std::uint64_t max_total_bytes, std::uint64_t soft_blob_count,
                std::uint64_t hard_blob_count);

    Result<std::optional<Bytes>> get(std::string_view id) const override;
    Result<BlobId> put(std::span<const std::uint8_t> bytes) override;
    Result<BlobId> put_checked(std::string_view id, std::span<const std::uint8_t> bytes) override;
    Result<std::uint64_t> evict_unreferenced(
        const std::function<bool(std::string_view id)>& referenced) override;
    bool has(std::string_view id) const override;

    const std::filesystem::path& root() const { return root_; }
    // Where the blob with this (well-formed) id lives.
    std::filesystem::path path_of(std::string_view id) const;

private:
    struct Books {
        bool loaded = false;
        std::uint64_t count = 0;
        std::uint64_t total_bytes = 0;
    };

    Result<BlobId> store(const BlobId& id, std::span<const std::uint8_t> bytes);
    void load_books();  // with mutex_ held

    const std::filesystem::path root_;
    const std::uint64_t max_blob_bytes_;
    const std::uint64_t max_total_bytes_;
    const std::uint64_t soft_blob_count_;
    const std::uint64_t hard_blob_count_;

    // Serialises writers so the count and byte total stay exact; readers take no lock.
    std::mutex mutex_;
    Books books_;
};

// Width and height in pixels.
struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Dimensions&) const = default;
};

// The load state of a blob as the store reports it.
enum class BlobState : std::uint8_t {
    Decoding = 0,     // the bytes are here
    Fetching = 1,     // on the way from a peer (only with remote blobs installed)
    Unavailable = 2,  // not here
};

// Where blobs the store lacks can come from: the framework's replication asks the copies it
// replicates with. Implementations must be safe to call from any thread and must not wait.
class RemoteBlobs {
public:
    virtual ~RemoteBlobs() = default;
    // Asks for the blob unless that is already under way; answers Fetching while it is, and
    // Unavailable when no peer can give it (for now).
    virtual BlobState want(std::string_view id) = 0;
};

namespace blobstore {

// Installs the process-wide store (replacing any earlier one).
void set_store(std::shared_ptr<BlobStore> store);
// Installs where missing blobs are asked for (none: nowhere). `state` and a `get` that finds
// nothing ask it for a well-formed id.
void set_remote(std::shared_ptr<RemoteBlobs> remote);

// The free functions use the installed store; without one they report Error::Kind::NoStore,
// `has` answers false and `state` Unavailable.
Result<BlobId> put(std::span<const std::uint8_t> bytes);
Result<BlobId> put_checked(std::string_view id, std::span<const std::uint8_t> bytes);
Result<std::optional<Bytes>> get(std::string_view id);
bool has(std::string_view id);
BlobState state(std::string_view id);
Result<std::uint64_t> evict_unreferenced(
    const std::function<bool(std::string_view id)>& referenced);

// The pixel size written in the headers of a PNG, JPEG, GIF, WebP or BMP image; none for
// anything else, for a header that is cut short and for a zero width or height.
std::optional<Dimensions> sniff(std::span<const std::uint8_t> bytes);

}  // namespace blobstore
}  // namespace ostra
