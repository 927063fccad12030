/*
 * Launches the fake portal program as a child process, passing it a mode and the path of a fresh
 * temporary record file, then blocks until the child prints "ready" on its standard output. The
 * record file is the only way back from the child: calls and wait_for_calls reread it whole on
 * every call, one line per entry. Impl holds the child and the path. Its destructor runs both when
 * a FakePortal is destroyed and when start gives up partway, so a failed start never leaves a
 * child running or the file behind.
 */
#include "desktop_portal/tests/fake_portal_process.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "glib_handles/glib_handles.h"

namespace desktop_portal::test {

using namespace glib_handles;

struct FakePortal::Impl {
    ObjectPtr<GSubprocess> process;
    std::string record_path;

    ~Impl() {
        if (process) {
            // SIGTERM and then a wait, so the child has exited before its record file is unlinked.
            g_subprocess_send_signal(process.get(), SIGTERM);
            g_subprocess_wait(process.get(), nullptr, nullptr);
        }
        if (!record_path.empty()) {
            ::unlink(record_path.c_str());
        }
    }
};

FakePortal::FakePortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakePortal::~FakePortal() = default;

std::unique_ptr<FakePortal> FakePortal::start(std::string_view mode) {
    auto impl = std::make_unique<Impl>();
    gchar* raw_name = nullptr;
    GError* raw_error = nullptr;
    // The file is created only to reserve a unique name; the descriptor is closed at once and only
    // the path is handed to the child.
    const int fd = g_file_open_tmp("fake-portal-XXXXXX.log", &raw_name, &raw_error);
    ErrorPtr error(raw_error);
    CharPtr name(raw_name);
    if (fd < 0) {
        return nullptr;
    }
    ::close(fd);
    impl->record_path = name.get();

    const std::string mode_text(mode);
    // raw_error is still null here, because the temporary file opened; GLib requires a GError
    // out-argument to start null.
    impl->process.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &raw_error, FAKE_PORTAL_PROGRAM,
                                         mode_text.c_str(), impl->record_path.c_str(), nullptr));
    error.reset(raw_error);
    if (!impl->process) {
        return nullptr;
    }
    ObjectPtr<GDataInputStream> out(g_data_input_stream_new(g_subprocess_get_stdout_pipe(impl->process.get())));
    CharPtr line(g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr));
    // A single line is read; end of output or anything but "ready" is a failed start, and
    // returning drops impl, which stops the child.
    if (!line || std::string_view(line.get()) != "ready") {
        return nullptr;
    }
    return std::unique_ptr<FakePortal>(new FakePortal(std::move(impl)));
}

std::vector<std::string> FakePortal::calls() const {
    std::vector<std::string> lines;
    std::ifstream in(impl_->record_path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> FakePortal::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto lines = calls();
    // Polls every 10 ms and returns whatever is recorded at the deadline, so callers must compare
    // the result rather than assume the count was reached.
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = calls();
    }
    return lines;
}

}  // namespace desktop_portal::test
