/*
 * Loads decoded images by URL on worker threads so that drawing never waits for a file, the image
 * source or a decoder. `ImageStore` owns an `ImageStoreLoader`, built by `with_source` or on the
 * first `get`. The loader's `get` keeps one entry per URL and queues a URL it should load; two
 * threads take URLs off the queue and try the painted pictures first, then a local file or the
 * source, then the SDL_image decoders. They write the result back into the entry under the same
 * mutex that `get` takes. `is_idle` and `block_until_idle` watch the queue together with the count
 * of URLs being loaded, so a URL counts as busy from queueing until its entry is written.
 */
#include "app/image_store.h"

#include <SDL.h>
#include <SDL_image.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "attachments/images.h"

namespace chat {

namespace {

// Worker threads started on the first queued URL; at most this many URLs load at once.
constexpr std::size_t kLoaderThreads = 2;
// 32 MiB, i.e. 33554432 bytes: the most `read_local_file` accepts from one file.
constexpr std::uintmax_t kLargestFile = 32u * 1024u * 1024u;
// The least time between two attempts on a URL whose last try found no bytes.
constexpr std::chrono::seconds kRetryAfter{1};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the whole file in 64 KiB chunks; none when it cannot be opened, would pass the size cap,
// hits a read error or is empty.
std::optional<welm_ui::EncodedImage> read_local_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    welm_ui::EncodedImage bytes;
    std::uint8_t buffer[65536];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n == 0) break;
        // Checked before appending, so the buffer never passes the cap: a 40 MiB file fails on the
        // chunk that would carry it past 33554432 bytes.
        if (bytes.size() + n > kLargestFile) return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // A zero-length `fread` means either end of file or an error; `ferror` tells them apart so a
    // failed read is not taken as a short image.
    if (std::ferror(file.get()) != 0 || bytes.empty()) return std::nullopt;
    return bytes;
}

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

}  // namespace

std::optional<welm_ui::Image> painted_demo_image(std::string_view url) {
    const std::optional<Canvas> canvas = paint_demo_image(url);
    if (!canvas) return std::nullopt;
    // The canvas holds straight RGBA rows, as its PNG stores them.
    return welm_ui::Image::from_rgba(canvas->pixels(), canvas->width(), canvas->height());
}

// Turns encoded bytes into an RGBA image through SDL_image; none on empty input, unknown format,
// failed conversion or a surface that cannot be locked.
std::optional<welm_ui::Image> decode_encoded_image(const welm_ui::EncodedImage& bytes) {
    // `SDL_RWFromConstMem` takes an `int` size, so a buffer larger than `INT_MAX` is refused here
    // rather than cut down by the cast below.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // The decoders are set up once, before two loader threads could race to do it.
    static std::once_flag decoders;
    std::call_once(decoders, [] { IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_WEBP); });
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (rw == nullptr) return std::nullopt;
    // The `1` has `IMG_Load_RW` close `rw` itself, whether decoding succeeds or not, so no path
    // here closes it again.
    std::unique_ptr<SDL_Surface, SurfaceFree> loaded(IMG_Load_RW(rw, 1));
    if (!loaded) return std::nullopt;
    // A decoder that already gave plain RGBA pixels (no colour key to turn transparent) needs no
    // converted copy.
    const bool as_is = loaded->format->format == SDL_PIXELFORMAT_RGBA32 && SDL_HasColorKey(loaded.get()) == SDL_FALSE;
    // When `as_is` holds, ownership moves from `loaded` to `rgba`; otherwise `loaded` is freed on
    // return and `rgba` owns the converted copy.
    std::unique_ptr<SDL_Surface, SurfaceFree> rgba(
        as_is ? loaded.release() : SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba || rgba->w <= 0 || rgba->h <= 0 || rgba->pitch <= 0) return std::nullopt;
    // Locking makes `pixels` valid to read for surfaces that need it; every later return first
    // unlocks.
    if (SDL_LockSurface(rgba.get()) != 0) return std::nullopt;
    const auto* pixels = static_cast<const std::uint8_t*>(rgba->pixels);
    const std::size_t pitch = static_cast<std::size_t>(rgba->pitch);
    const auto h = static_cast<std::uint32_t>(rgba->h);
    // The span covers `pitch * h` bytes and the pitch is passed on, so padding at the end of each
    // row is skipped: with `w` = 3 a row uses 12 bytes even if `pitch` is 16.
    std::optional<welm_ui::Image> image =
        welm_ui::Image::from_rgba(std::span<const std::uint8_t>(pixels, pitch * h), static_cast<std::uint32_t>(rgba->w),
                                  h, pitch);
    SDL_UnlockSurface(rgba.get());
    return image;
}

// Shares its entry map, queue and counters between the caller's thread and the workers; every
// field below `painted_` is read or written only with `mutex_` held.
class ImageStoreLoader {
public:
    ImageStoreLoader(welm_ui::ImageSource source, PaintedImages painted)
        : source_(std::move(source)), painted_(painted) {}
    ImageStoreLoader(const ImageStoreLoader&) = delete;
    ImageStoreLoader& operator=(const ImageStoreLoader&) = delete;

    // `stopping_` is set under the lock and all workers are woken, so each one leaves `run` at its
    // next wait; `join` waits for a load already in progress to finish. URLs still queued are
    // never loaded.
    ~ImageStoreLoader() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // An unseen URL gets a fresh `Missing` entry and is queued at once. A `Missing` entry seen
    // before is queued again only after `kRetryAfter`: after a miss at 0.0 s, a `get` at 0.4 s
    // returns none without queueing, and one at 1.2 s queues it again.
    std::optional<welm_ui::Image> get(std::string_view url) {
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        auto [it, fresh] = entries_.try_emplace(std::string(url));
        Entry& entry = it->second;
        switch (entry.state) {
            case State::Loaded: return entry.image;
            case State::Failed: return std::nullopt;
            case State::Loading: return std::nullopt;
            case State::Missing:
                if (!fresh && now - entry.last_try < kRetryAfter) return std::nullopt;
                break;
        }
        // Marked `Loading` before the lock is released, so a second `get` for the same URL returns
        // none instead of queueing it twice.
        entry.state = State::Loading;
        entry.last_try = now;
        queue_.emplace_back(url);
        start_threads();
        // Unlocking first lets the woken worker take the mutex without blocking on this thread.
        lock.unlock();
        wake_.notify_one();
        return std::nullopt;
    }

    bool is_idle() const {
        std::lock_guard lock(mutex_);
        return queue_.empty() && in_flight_ == 0;
    }

    bool block_until_idle(std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        // With a predicate, `wait_for` returns the predicate's value, so a timeout while still
        // busy gives false.
        return idle_.wait_for(lock, limit, [&] { return queue_.empty() && in_flight_ == 0; });
    }

private:
    enum class State { Missing, Loading, Loaded, Failed };
    struct Entry {
        State state = State::Missing;
        std::optional<welm_ui::Image> image;
        std::chrono::steady_clock::time_point last_try{};
    };

    // Called with the mutex held; it starts threads only until there are two, so later calls do
    // nothing.
    void start_threads() {
        while (threads_.size() < kLoaderThreads) threads_.emplace_back([this] { run(); });
    }

    std::optional<welm_ui::EncodedImage> fetch(const std::string& url) const {
        // A leading '/' marks a file-system path, which is read directly and never passed to the
        // source.
        if (!url.empty() && url.front() == '/') return read_local_file(url);
        if (!source_ || !*source_) return std::nullopt;
        return (*source_)(url);
    }

    // The worker loop: it holds the lock only to take a URL and to write its result, and loads
    // with the lock released.
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            std::string url = std::move(queue_.front());
            queue_.pop_front();
            // Raised before the lock is dropped, so `is_idle` cannot see an empty queue and zero
            // in flight while this URL is still loading.
            ++in_flight_;
            lock.unlock();
            // A painted picture skips fetching and decoding; `bytes` stays empty in that case.
            std::optional<welm_ui::Image> image =
                painted_ != nullptr ? painted_(url) : std::nullopt;
            std::optional<welm_ui::EncodedImage> bytes;
            if (!image) {
                bytes = fetch(url);
                if (bytes && !bytes->empty()) image = decode_encoded_image(*bytes);
            }
            lock.lock();
            // `get` created the entry, so indexing finds it rather than adding one.
            Entry& entry = entries_[url];
            // A picture means `Loaded`; no bytes means `Missing`, which `get` may retry; bytes
            // that did not decode mean `Failed`, which is final for that URL.
            if (image) {
                entry.state = State::Loaded;
                entry.image = std::move(image);
            } else if (!bytes || bytes->empty()) {
                entry.state = State::Missing;
            } else {
                entry.state = State::Failed;
            }
            --in_flight_;
            // Idle waiters are woken only when the last queued or loading URL is done.
            if (queue_.empty() && in_flight_ == 0) idle_.notify_all();
        }
    }

    welm_ui::ImageSource source_;
    PaintedImages painted_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> queue_;
    std::size_t in_flight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: joined before the state above goes away
};

ImageStore::ImageStore() = default;
ImageStore::ImageStore(ImageStore&&) noexcept = default;
ImageStore& ImageStore::operator=(ImageStore&&) noexcept = default;
ImageStore::~ImageStore() = default;

// The source is copied onto the store as well as moved into the loader, which is built here
// instead of on the first `get`.
ImageStore ImageStore::with_source(welm_ui::ImageSource source, PaintedImages painted) {
    ImageStore store;
    store.source = source;
    store.painted = painted;
    store.loader_ = std::make_unique<ImageStoreLoader>(std::move(source), painted);
    return store;
}

std::optional<welm_ui::Image> ImageStore::get(std::string_view url) {
    // A store without a loader builds one from `source` and `painted` as they are now; changing
    // those fields later does not reach an existing loader.
    if (!loader_) loader_ = std::make_unique<ImageStoreLoader>(source, painted);
    return loader_->get(url);
}

// With no loader nothing was ever queued, so the store counts as idle.
bool ImageStore::is_idle() const { return !loader_ || loader_->is_idle(); }

bool ImageStore::block_until_idle(std::chrono::milliseconds limit) const {
    return !loader_ || loader_->block_until_idle(limit);
}

}  // namespace chat
