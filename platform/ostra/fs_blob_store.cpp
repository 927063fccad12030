/*
 * Keeps blobs as files named by their SHA-256 hex digits, split into a two-digit directory and a
 * 62-digit name. Writers (`store` and `evict_unreferenced`) take `mutex_` and keep `books_`, the
 * blob count and byte total the limits are checked against; it is filled by one scan on the first
 * store and rebuilt by every eviction. Readers (`get`, `has`) take no lock: `store` makes a blob
 * file appear only by rename, and `get` hashes what it reads, so a file that changed underneath is
 * refused as damaged rather than returned.
 */
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "file_io/file_io.h"
#include "hex/hex.h"
#include "ostra/blobstore.h"
#include "user_dirs/user_dirs.h"

namespace ostra {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdDigits = 64;
constexpr std::size_t kShardDigits = 2;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex); }

// Only A to F change, so a well-formed id in either case yields the lower-case digits that name
// its file and that `blob_id_for` produces.
std::string lower_hex(std::string_view id) {
    std::string out(id);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Error error(Error::Kind kind, std::string message) { return Error{kind, std::move(message)}; }

Error io_error(std::string_view what, int err) {
    return error(Error::Kind::Io,
                 std::string(what) + ": " + std::generic_category().message(err));
}

// Files of the store are named by 62 hexadecimal digits inside a directory of 2.
bool is_blob_file_name(const std::string& name) {
    return name.size() == kIdDigits - kShardDigits && all_hex(name);
}

struct StoredBlob {
    std::string id;
    std::uint64_t size = 0;
    fs::file_time_type modified;
};

// Walks exactly two levels below the root, skipping entries that are not two-digit hex directories
// or 62-digit hex regular files, or whose size or time cannot be read; temporary .tmp-XXXXXX files
// fail the name test. A missing or unreadable root ends the walk quietly with an empty list.
std::vector<StoredBlob> scan(const fs::path& root) {
    std::vector<StoredBlob> blobs;
    std::error_code ec;
    for (fs::directory_iterator shard(root, ec), end; !ec && shard != end; shard.increment(ec)) {
        const std::string shard_name = shard->path().filename().string();
        if (shard_name.size() != kShardDigits || !all_hex(shard_name)) continue;
        std::error_code inner;
        for (fs::directory_iterator file(shard->path(), inner); !inner && file != end;
             file.increment(inner)) {
            const std::string name = file->path().filename().string();
            if (!is_blob_file_name(name)) continue;
            std::error_code info;
            if (!file->is_regular_file(info) || info) continue;
            // Size and time share `info`, so a failure reading either drops the blob.
            StoredBlob blob{shard_name + name, file->file_size(info), file->last_write_time(info)};
            if (!info) blobs.push_back(std::move(blob));
        }
    }
    return blobs;
}

}  // namespace

BlobId blob_id_for(std::span<const std::uint8_t> bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    return welm::hex(digest);
}

bool is_blob_id(std::string_view id) { return id.size() == kIdDigits && all_hex(id); }

fs::path FsBlobStore::default_root() {
    if (auto data_home = user_dirs::data_home()) return *data_home / "welm" / "blobs";
    return {};
}

FsBlobStore::FsBlobStore(fs::path root, std::uint64_t max_blob_bytes,
                         std::uint64_t max_total_bytes, std::uint64_t soft_blob_count,
                         std::uint64_t hard_blob_count)
    : root_(std::move(root)),
      max_blob_bytes_(max_blob_bytes),
      max_total_bytes_(max_total_bytes),
      soft_blob_count_(soft_blob_count),
      hard_blob_count_(hard_blob_count) {}

// Expects a well-formed id; an upper-case id maps to the same lower-case shard and name, for
// example BA78... to root/ba/78....
fs::path FsBlobStore::path_of(std::string_view id) const {
    const std::string lower = lower_hex(id);
    return root_ / lower.substr(0, kShardDigits) / lower.substr(kShardDigits);
}

bool FsBlobStore::has(std::string_view id) const {
    if (!is_blob_id(id) || root_.empty()) return false;
    struct stat st {};
    return ::stat(path_of(id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::optional<Bytes>> FsBlobStore::get(std::string_view id) const {
    if (!is_blob_id(id) || root_.empty()) return std::optional<Bytes>();
    // Non-blocking, so that something other than a regular file in its place cannot stall us.
    file_io::Fd fd(::open(path_of(id).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // A missing file or missing shard directory is simply not found; any other open failure is an
    // Io error.
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<Bytes>();
        return welm::unexpected(io_error("cannot open blob", errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return welm::unexpected(io_error("cannot read blob", errno));
    // A non-regular file, or one larger than any blob may be, is refused by its size alone before
    // a byte is read.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_blob_bytes_) {
        return welm::unexpected(error(Error::Kind::Damaged, "blob is damaged"));
    }
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (!file_io::read_up_to(fd.get(), max_blob_bytes_, bytes)) {
        return welm::unexpected(io_error("cannot read blob", errno));
    }
    // Size and hash are checked on the bytes actually read, since the file may change after fstat;
    // the id is lowered first so an upper-case request still matches the digest.
    if (bytes.size() > max_blob_bytes_ || blob_id_for(bytes) != lower_hex(id)) {
        return welm::unexpected(error(Error::Kind::Damaged, "blob is damaged"));
    }
    return std::optional<Bytes>(std::move(bytes));
}

// Hashes only after the size check, so an oversized put costs no hashing.
Result<BlobId> FsBlobStore::put(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_blob_bytes_) {
        return welm::unexpected(error(Error::Kind::TooLarge, "blob exceeds the largest size"));
    }
    return store(blob_id_for(bytes), bytes);
}

// Checks run form, then size, then hash, each refusal storing nothing; what is stored under is the
// lower-case id computed from the bytes.
Result<BlobId> FsBlobStore::put_checked(std::string_view id, std::span<const std::uint8_t> bytes) {
    if (!is_blob_id(id)) {
        return welm::unexpected(error(Error::Kind::InvalidId, "not a blob id"));
    }
    if (bytes.size() > max_blob_bytes_) {
        return welm::unexpected(error(Error::Kind::TooLarge, "blob exceeds the largest size"));
    }
    BlobId actual = blob_id_for(bytes);
    if (actual != lower_hex(id)) {
        return welm::unexpected(error(Error::Kind::IdMismatch, "bytes do not match the blob id"));
    }
    return store(actual, bytes);
}

// Called with `mutex_` held; the scan runs once, and from then on `store` and `evict_unreferenced`
// keep the figures current.
void FsBlobStore::load_books() {
    if (books_.loaded) return;
    books_ = Books{true, 0, 0};
    for (const StoredBlob& blob : scan(root_)) {
        ++books_.count;
        books_.total_bytes += blob.size;
    }
}

Result<BlobId> FsBlobStore::store(const BlobId& id, std::span<const std::uint8_t> bytes) {
    if (root_.empty()) {
        return welm::unexpected(error(Error::Kind::Io, "blob store has no root directory"));
    }
    std::lock_guard lock(mutex_);
    load_books();

    const fs::path target = path_of(id);
    struct stat st {};
    // lstat does not follow links, so only a regular file at the target counts as already present;
    // anything else is counted as a new blob.
    const bool present = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::uint64_t old_size = present ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::uint64_t count = books_.count + (present ? 0 : 1);
    // For a replacement the old file's size leaves the total, and the min keeps the subtraction
    // from wrapping when the books hold less than that file. Example: books at 3 blobs and 20
    // bytes, rewriting an 8-byte blob gives count 3 and others 12.
    const std::uint64_t others = books_.total_bytes - std::min(old_size, books_.total_bytes);
    if (count > hard_blob_count_) {
        return welm::unexpected(error(Error::Kind::Full, "blob store holds too many blobs"));
    }
    // Written as a subtraction so others plus size cannot overflow: with a budget of 20 and others
    // 16, 5 bytes fail since 16 > 15, and 4 bytes pass since 16 > 16 is false.
    if (bytes.size() > max_total_bytes_ || others > max_total_bytes_ - bytes.size()) {
        return welm::unexpected(error(Error::Kind::Full, "blob store is out of space"));
    }

    // Equal content may already be stored; it is written again all the same, which also mends
    // a copy that was damaged on disk. The rename replaces it in one step.
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return welm::unexpected(io_error("cannot create blob directory", ec.value()));

    // The temporary file sits in the target's own directory so the rename stays within one file
    // system.
    std::string temp = (target.parent_path() / ".tmp-XXXXXX").string();
    file_io::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return welm::unexpected(io_error("cannot create blob file", errno));
    const bool written = file_io::write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // Saved at once because the close below may overwrite errno.
    const int write_errno = errno;
    if (!fd.close() || !written) {
        ::unlink(temp.c_str());
        return welm::unexpected(io_error("cannot write blob", written ? errno : write_errno));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return welm::unexpected(io_error("cannot store blob", err));
    }
    // Make the new name durable too; a failure here loses nothing that is already readable.
    file_io::Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());

    // The books change only after the rename succeeded, so every refusal or failure above leaves
    // them as they were.
    books_.count = count;
    books_.total_bytes = others + bytes.size();
    return id;
}

Result<std::uint64_t> FsBlobStore::evict_unreferenced(
    const std::function<bool(std::string_view id)>& referenced) {
    if (root_.empty()) return std::uint64_t{0};
    std::vector<StoredBlob> blobs;
    {
        std::lock_guard lock(mutex_);
        // Each eviction rescans the disk, so the books catch up with files added or removed
        // outside this store.
        blobs = scan(root_);
        books_ = Books{true, 0, 0};
        for (const StoredBlob& blob : blobs) {
            ++books_.count;
            books_.total_bytes += blob.size;
        }
        if (books_.count <= soft_blob_count_) return std::uint64_t{0};
    }
    // The caller's answer is asked without our lock held, so it may use the store itself.
    std::erase_if(blobs, [&](const StoredBlob& blob) { return referenced(blob.id); });
    // Oldest modification time first; stable, so equal times keep scan order.
    std::stable_sort(blobs.begin(), blobs.end(), [](const StoredBlob& a, const StoredBlob& b) {
        return a.modified < b.modified;
    });

    std::lock_guard lock(mutex_);
    std::uint64_t removed = 0;
    for (const StoredBlob& blob : blobs) {
        // Stops once the count reaches the soft limit: with soft 2, five blobs and two of them
        // referenced, the other three go and the count ends at 2.
        if (books_.count <= soft_blob_count_) break;
        struct stat st {};
        const fs::path path = path_of(blob.id);
        // Checked again because the lock was let go: a blob already gone or no longer a regular
        // file is skipped, and the size seen here is what leaves the total.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0) continue;
        ++removed;
        --books_.count;
        books_.total_bytes -= std::min(static_cast<std::uint64_t>(st.st_size), books_.total_bytes);
    }
    return removed;
}

}  // namespace ostra
