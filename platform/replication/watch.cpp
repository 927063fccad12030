/*
 * Runs a background thread that polls an inotify descriptor on a directory together with an
 * eventfd used as a stop signal, and calls a callback once events naming one file have paused for
 * a settle interval. start creates both descriptors and adds the watch before it launches the
 * thread. The destructor signals the eventfd and joins, so the callback cannot run after
 * destruction. run keeps one due flag across poll rounds, and names_file decides from each batch
 * of raw events whether that flag gets set.
 */
#include "replication/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace replication {

namespace {

// Whether one of the events in `buffer` is about `name`.
bool names_file(const char* buffer, std::size_t length, const std::string& name) {
    bool named = false;
    // Each event is a fixed header followed by len bytes of NUL-padded name; the loop stops at a
    // header or name that would run past the bytes read.
    for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
        inotify_event event;
        // The header is copied out rather than cast in place, so reading it does not depend on the
        // alignment at that offset.
        std::memcpy(&event, buffer + at, sizeof event);
        const std::size_t next = at + sizeof(inotify_event) + event.len;
        if (next > length) break;
        // A queue overflow means events may have been lost, so it counts as a change to the file.
        if ((event.mask & IN_Q_OVERFLOW) != 0) named = true;
        const char* file = buffer + at + sizeof(inotify_event);
        // strnlen keeps the comparison inside this event's own name bytes.
        if (std::string_view(file, ::strnlen(file, event.len)) == name) named = true;
        at = next;
    }
    return named;
}

}  // namespace

welm::Expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(
    const std::filesystem::path& dir, std::string name, std::chrono::milliseconds settle,
    std::function<void()> changed) {
    std::unique_ptr<FileWatch> watch(
        new FileWatch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)));
    if (watch->inotify_.get() < 0 || watch->stop_.get() < 0)
        return welm::unexpected("cannot watch " + dir.string() + ": " + std::strerror(errno));
    const std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                               IN_DELETE | IN_ATTRIB | IN_MODIFY;
    // The mask includes moves out and deletions, so renaming the file away or removing it also
    // makes a change due.
    if (::inotify_add_watch(watch->inotify_.get(), dir.c_str(), mask) < 0)
        return welm::unexpected("cannot watch " + dir.string() + ": " + std::strerror(errno));
    // The thread holds a raw pointer; this works because the destructor joins the thread before
    // the descriptors it uses are destroyed.
    watch->thread_ = std::thread([w = watch.get(), name = std::move(name), settle,
                                  changed = std::move(changed)]() mutable {
        w->run(std::move(name), settle, std::move(changed));
    });
    return watch;
}

FileWatch::FileWatch(int inotify, int stop) : inotify_(inotify), stop_(stop) {}

// Writing to the eventfd makes its poll entry readable, and run checks that entry first; the
// (void)! discards the write result.
FileWatch::~FileWatch() {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void FileWatch::run(std::string name, std::chrono::milliseconds settle,
                    std::function<void()> changed) {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool due = false;
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{inotify_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
        // While a change is due, a pause of `settle` in the events ends it.
        const int ready = ::poll(fds.data(), fds.size(), due ? static_cast<int>(settle.count()) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Any poll failure other than an interrupt ends the thread, and changed is not called
            // again.
            return;
        }
        // The stop signal is checked before the timeout case, so a pending stop wins over a due
        // callback.
        if (fds[1].revents != 0) return;
        // A timeout only happens while due and after settle passed with no event; e.g. with settle
        // 200 ms and events at 0 and 150 ms, changed runs near 350 ms.
        if (ready == 0) {
            due = false;
            changed();
            continue;
        }
        // The descriptor is non-blocking, so this drains every queued event and ends when read
        // fails; any event, even one for another file, restarts the settle wait while due.
        for (;;) {
            const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
            if (got <= 0) break;
            if (names_file(buffer.data(), static_cast<std::size_t>(got), name)) due = true;
        }
    }
}

}  // namespace replication
