#include "welm_ui/persist/store_writer.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "atomic_file/atomic_file.h"
#include "automerge_doc/document.h"
#include "file_io/file_io.h"
#include "welm_ui/sanitizers.h"

namespace welm_ui::persist {

namespace fs = std::filesystem;
using automerge_doc::Bytes;
using automerge_doc::Document;

namespace {

// Gives the allocator's free pages back to the system, at most every ten seconds. The allocator
// returns on its own only what is free at the top of a heap, beyond a pad; what a long run of
// received and saved changes leaves free further down (their encoded forms, the sync messages
// that carried them) would stay resident otherwise. Called on the store's thread after it wrote
// what changed, so the UI thread never waits for it.
void release_free_memory() {
#if defined(__GLIBC__)
    if (kUnderSanitizer) return;
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t before = last.load();
    if (now - before < 10 || !last.compare_exchange_strong(before, now)) return;
    ::malloc_trim(0);
#endif
}

std::string system_message(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Writes `bytes` at `offset` of `fd` and flushes them to disk; false with errno set on failure.
bool write_at(int fd, const Bytes& bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::fdatasync(fd) == 0;
}

// Writes `bytes` in place of the file at `path`, as atomic_file does; `in_place` tells whether
// they took its place (also when flushing the directory failed after that).
atomic_file::Result<void> write_whole(const fs::path& path, const Bytes& bytes, bool& in_place) {
    auto replacement = atomic_file::Replacement::begin(path);
    if (!replacement) return welm::unexpected(std::move(replacement).error());
    auto written = replacement->write(bytes);
    if (written) written = replacement->commit();
    in_place = replacement->in_place();
    return written;
}

}  // namespace

namespace {

// The place of a copy set aside, from its name "<store>.bad-<seconds>[-<n>]": newer ones order
// after older ones. None for any other name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> aside_order(const std::string& name,
                                                                    const std::string& prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    std::uint64_t seconds = 0;
    std::uint64_t n = 1;
    const char* end = rest.data() + rest.size();
    auto [p, ec] = std::from_chars(rest.data(), end, seconds);
    if (ec != std::errc{} || p == rest.data()) return std::nullopt;
    if (p != end) {
        if (*p != '-') return std::nullopt;
        auto [q, ec2] = std::from_chars(p + 1, end, n);
        if (ec2 != std::errc{} || q != end || q == p + 1) return std::nullopt;
    }
    return std::pair{seconds, n};
}

// Removes all but the kKeptAside newest copies set aside beside `store`.
void remove_old_copies(const fs::path& store) {
    const std::string prefix = store.filename().string() + ".bad-";
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, fs::path>> copies;
    std::error_code ec;
    for (fs::directory_iterator it(store.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (auto order = aside_order(it->path().filename().string(), prefix)) {
            copies.emplace_back(*order, it->path());
        }
    }
    if (copies.size() <= kKeptAside) return;
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKeptAside; i < copies.size(); ++i) fs::remove(copies[i].second, ec);
}

}  // namespace

welm::Expected<fs::path, std::string> move_aside(const fs::path& store) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    fs::path aside = store;
    aside += ".bad-" + std::to_string(seconds);
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {  // an error reads as free
        aside = store;
        aside += ".bad-" + std::to_string(seconds) + "-" + std::to_string(n);
    }
    fs::rename(store, aside, ec);
    if (ec) return welm::unexpected(ec.message());
    remove_old_copies(store);
    return aside;
}

StoreWriter::StoreWriter(Config config) : config_(std::move(config)), size_(config_.size) {
    base_ = compacted_ = size_.value_or(0);
    thread_ = std::thread([this] { run(); });
    compactor_ = std::thread([this] { run_compactions(); });
}

StoreWriter::~StoreWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    wake_compactor_.notify_all();
    thread_.join();
    compactor_.join();
}

void StoreWriter::append(Bytes chunks) {
    if (chunks.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        appends_.insert(appends_.end(), chunks.begin(), chunks.end());
        retry_ = true;
    }
    wake_.notify_all();
}

void StoreWriter::replace(Bytes chunks) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        replacement_ = std::move(chunks);
        appends_.clear();
        retry_ = true;
    }
    wake_.notify_all();
}

void StoreWriter::move_aside(std::string why) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        move_aside_ = std::move(why);
    }
    wake_.notify_all();
}

void StoreWriter::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && !work_left(); });
}

void StoreWriter::settle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_ && !work_left() && !compaction_; });
}

std::vector<std::string> StoreWriter::take_problems() {
    std::lock_guard lock(mutex_);
    return std::exchange(problems_, {});
}

bool StoreWriter::work_left() const {
    if (done_) return false;
    return move_aside_ || (retry_ && (replacement_ || !appends_.empty()));
}

void StoreWriter::problem(std::string what) {
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(what));
}

void StoreWriter::run() {
    ::pthread_setname_np(::pthread_self(), "store-append");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || work_left(); });
        if (!work_left()) break;  // stopping, with nothing (more that can be) written
        busy_ = true;
        std::optional<Bytes> replacement =
            retry_ ? std::exchange(replacement_, std::nullopt) : std::nullopt;
        Bytes appends = retry_ ? std::exchange(appends_, {}) : Bytes{};
        std::optional<std::string> aside = std::exchange(move_aside_, std::nullopt);
        lock.unlock();

        std::optional<std::string> aside_problem;
        bool failed = false;
        {
            std::lock_guard file(file_mutex_);
            failed = replacement && !write_replacement(*replacement);
            if (!failed && !appends.empty()) {
                failed = !write_appended(appends);
                if (!failed) consider_compacting();
                if (!failed) release_free_memory();
            }
            if (aside) aside_problem = move_file_aside(*aside);
        }

        lock.lock();
        if (aside_problem) problems_.push_back(std::move(*aside_problem));
        if (failed) {
            // What could not be written waits, in front of what came meanwhile, for the next
            // hand-over to try again.
            if (replacement && !replacement_) replacement_ = std::move(replacement);
            if (!appends.empty()) {
                appends.insert(appends.end(), appends_.begin(), appends_.end());
                appends_ = std::move(appends);
            }
            retry_ = false;
        }
        if (aside) done_ = true;
        busy_ = false;
        idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

void StoreWriter::run_compactions() {
    // Named, so that a look at the process tells when a compaction is at work.
    ::pthread_setname_np(::pthread_self(), "store-compact");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_compactor_.wait(lock, [this] { return stop_ || compaction_; });
        // Stopping: a compaction not begun yet is left for the next start (the file holds
        // everything either way).
        if (stop_ || !compaction_) break;
        const Compaction compaction = *compaction_;
        lock.unlock();
        compact(compaction);
        lock.lock();
        compaction_.reset();
        idle_.notify_all();
    }
    compaction_.reset();
    idle_.notify_all();
}

std::optional<std::string> StoreWriter::move_file_aside(const std::string& why) {
    ++generation_;
    auto moved = persist::move_aside(config_.path);
    return moved ? why + "; the file is kept as " + moved->string() +
                       ", and the document is kept in memory only"
                 : why + "; it cannot be moved aside (" + moved.error() +
                       "), and the document is kept in memory only";
}

bool StoreWriter::write_appended(Bytes& chunks) {
    if (!size_) {
        // No file yet: it is created whole, as a save creates it.
        bool in_place = false;
        auto written = write_whole(config_.path, chunks, in_place);
        if (in_place) {
            ++generation_;
            size_ = chunks.size();
            base_ = compacted_ = 0;
        }
        if (!written) problem("cannot save the document: " + written.error().message);
        if (!in_place) return false;
        chunks.clear();
        return true;
    }
    const int fd = ::open(config_.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        problem("cannot save the document: cannot open " + config_.path.string() + ": " +
                system_message(errno));
        return false;
    }
    if (!write_at(fd, chunks, *size_)) {
        const int err = errno;
        // Whatever part of it reached the file goes again: the next append starts where this did.
        (void)::ftruncate(fd, static_cast<off_t>(*size_));
        ::close(fd);
        problem("cannot save the document: cannot write " + config_.path.string() + ": " +
                system_message(err));
        return false;
    }
    ::close(fd);
    *size_ += chunks.size();
    chunks.clear();
    return true;
}

bool StoreWriter::write_replacement(const Bytes& chunks) {
    auto doc = Document::load(chunks);
    if (!doc) {
        problem("cannot save the document: " + doc.error().message);
        return false;
    }
    const Bytes saved = doc->save();
    bool in_place = false;
    auto written = write_whole(config_.path, saved, in_place);
    if (in_place) {
        // In place, even when the directory could not be flushed after: the next appends go on
        // top of it.
        ++generation_;
        size_ = saved.size();
        base_ = compacted_ = saved.size();
    }
    if (!written) problem("cannot save the document: " + written.error().message);
    return in_place;
}

void StoreWriter::consider_compacting() {
    // By default compactions cost about what the appends they fold in did: at least kCompactAfter
    // bytes, and half the compacted store.
    const std::uint64_t threshold =
        config_.compact_after ? config_.compact_after : std::max(kCompactAfter, compacted_ / 2);
    if (!size_ || *size_ < base_ + threshold) return;
    {
        std::lock_guard lock(mutex_);
        if (compaction_ || stop_ || done_) return;
        compaction_ = Compaction{*size_, generation_};
    }
    // Whatever happens, the next try waits for as much again.
    base_ = *size_;
    wake_compactor_.notify_all();
}

namespace {

// Reads `length` bytes at `offset` of `fd` into the end of `out`; false with errno set on failure
// (a file shorter than that fails with EIO).
bool read_at(int fd, std::uint64_t offset, std::uint64_t length, Bytes& out) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + start + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            out.resize(start);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void StoreWriter::compact(const Compaction& compaction) {
    const std::string what = "cannot compact " + config_.path.string() + ": ";
    // The file is read through a descriptor of its own: appends go on at its end, and the file
    // under this name stays this one until the compaction puts its own in place (anything else
    // that takes its place changes the generation, and the compaction is dropped then).
    int opened = -1;
    int open_error = 0;
    {
        std::lock_guard file(file_mutex_);
        if (generation_ != compaction.generation) return;
        opened = ::open(config_.path.c_str(), O_RDONLY | O_CLOEXEC);
        open_error = errno;
    }
    const file_io::Fd fd(opened);
    if (fd.get() < 0) {
        problem(what + "cannot open it: " + system_message(open_error));
        return;
    }
    Bytes saved;
    {
        Bytes bytes;
        if (!read_at(fd.get(), 0, compaction.snapshot, bytes)) {
            problem(what + "it cannot be read whole: " + system_message(errno));
            return;
        }
        if (config_.before_compacting) config_.before_compacting();
        auto doc = Document::load(bytes);
        if (!doc) {
            problem(what + doc.error().message);
            return;
        }
        saved = doc->save();
    }
    auto replacement = atomic_file::Replacement::begin(config_.path);
    if (!replacement) {
        problem(what + replacement.error().message);
        return;
    }
    // Copies what was appended after the snapshot, up to `end`, behind the compacted document.
    std::uint64_t copied = compaction.snapshot;
    const auto copy_appended = [&](std::uint64_t end) -> bool {
        Bytes appended;
        if (!read_at(fd.get(), copied, end - copied, appended)) {
            problem(what + "cannot read what was appended: " + system_message(errno));
            return false;
        }
        auto written = replacement->write(appended);
        if (!written) {
            problem(what + written.error().message);
            return false;
        }
        copied = end;
        return true;
    };
    if (auto written = replacement->write(saved); !written) {
        problem(what + written.error().message);
        return;
    }
    // Most of it is copied and flushed while appends go on; what comes meanwhile, at the switch.
    std::uint64_t end = 0;
    {
        std::lock_guard file(file_mutex_);
        if (generation_ != compaction.generation) return;
        end = size_.value_or(0);
    }
    if (!copy_appended(end)) return;
    if (auto flushed = replacement->flush(); !flushed) {
        problem(what + flushed.error().message);
        return;
    }
    if (config_.before_switching) config_.before_switching();
    std::lock_guard file(file_mutex_);
    if (generation_ != compaction.generation) return;
    if (!copy_appended(size_.value_or(0))) return;
    auto committed = replacement->commit();
    if (replacement->in_place()) {
        // The same changes, the appended ones after one document chunk: the appends go on at
        // its end.
        size_ = saved.size() + (copied - compaction.snapshot);
        compacted_ = base_ = saved.size();
    }
    if (!committed) problem(what + committed.error().message);
}

}  // namespace welm_ui::persist
