#include "welm_ui/persist/store_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "atomic_file/atomic_file.h"
#include "automerge_doc/document.h"

namespace welm_ui::persist {

namespace fs = std::filesystem;
using automerge_doc::Bytes;
using automerge_doc::Document;

namespace {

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
    compacted_ = size_.value_or(0);
    thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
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

        bool failed = replacement && !write_replacement(*replacement);
        if (!failed && !appends.empty()) {
            failed = !write_appended(appends);
            if (!failed) compact();
        }
        std::optional<std::string> aside_problem;
        if (aside) {
            auto moved = persist::move_aside(config_.path);
            aside_problem = moved ? *aside + "; the file is kept as " + moved->string() +
                                        ", and the document is kept in memory only"
                                  : *aside + "; it cannot be moved aside (" + moved.error() +
                                        "), and the document is kept in memory only";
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

bool StoreWriter::write_appended(Bytes& chunks) {
    if (!size_) {
        // No file yet: it is created whole, as a save creates it.
        auto written = atomic_file::write_creating_parent(config_.path, chunks);
        if (!written) {
            problem("cannot save the document: " + written.error().message);
            return false;
        }
        size_ = chunks.size();
        appended_ = chunks.size();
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
    appended_ += chunks.size();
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
    auto written = atomic_file::write_creating_parent(config_.path, saved);
    if (!written) {
        problem("cannot save the document: " + written.error().message);
        return false;
    }
    size_ = saved.size();
    appended_ = 0;
    compacted_ = saved.size();
    return true;
}

void StoreWriter::compact() {
    // By default compactions cost about what the appends they fold in did: at least kCompactAfter
    // bytes, and half the compacted store.
    const std::uint64_t threshold =
        config_.compact_after ? config_.compact_after : std::max(kCompactAfter, compacted_ / 2);
    if (!size_ || appended_ < threshold) return;
    // Whatever happens, the next try waits for as much again.
    appended_ = 0;
    std::ifstream in(config_.path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.size() < *size_) {
        problem("cannot compact " + config_.path.string() + ": it cannot be read whole");
        return;
    }
    bytes.resize(static_cast<std::size_t>(*size_));
    auto doc = Document::load(bytes);
    if (!doc) {
        problem("cannot compact " + config_.path.string() + ": " + doc.error().message);
        return;
    }
    const Bytes saved = doc->save();
    auto written = atomic_file::write_creating_parent(config_.path, saved);
    if (!written) {
        problem("cannot compact " + config_.path.string() + ": " + written.error().message);
        return;
    }
    size_ = saved.size();
    compacted_ = saved.size();
}

}  // namespace welm_ui::persist
