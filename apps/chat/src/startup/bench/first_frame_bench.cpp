// Start to first frame with a long history on disk: the program's launch configuration run as
// the program runs it (its store opened in a data directory holding the saved document, the
// window on SDL's dummy video driver), each start in a process of its own, from just before the
// process is started until its first frame has been drawn and presented. 10,000 and 100,000
// messages over ten channels.
//
// A start in the benchmark's own process would find a heap the history was just built in: the
// pages the document needs would be there already, and a fresh process spends a large part of
// its start faulting them in. So the benchmark starts itself again for each start, as the
// program is started (through the same launcher, chat_first_frame_start beside it; no
// arguments; kStartDir in the environment names the data directory), and that process reports
// when its first frame was done.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "doc/bench/history.h"
#include "ostra/blobstore.h"
#include "startup/launch_config.h"
#include "welm_ui/huge_pages.h"
#include "welm_ui/launch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kStartDir = "CHAT_FIRST_FRAME_START";

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The program's store, which notes when the first frame is done and ends the loop then. It is
// not closed, so the document on disk stays the one the benchmark wrote.
class FirstFrameStore final : public welm_ui::DocumentStore {
  public:
    FirstFrameStore(std::unique_ptr<welm_ui::DocumentStore> inner,
                    std::optional<Clock::time_point>& first)
        : inner_(std::move(inner)), first_(first) {}
    automerge_doc::Document& document() override { return inner_->document(); }
    void after_frame(Clock::time_point, const std::optional<welm_ui::widget::Heads>&) override {
        if (first_) return;
        first_ = Clock::now();
        SDL_Event quit;
        SDL_zero(quit);
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    void close() override {}

  private:
    std::unique_ptr<welm_ui::DocumentStore> inner_;
    std::optional<Clock::time_point>& first_;
};

// One start, in this process: prints "<first frame, ns on the steady clock> <ns opening the
// store>" and ends the process at once (the document is not saved again and nothing is torn
// down, as nothing of that is in a start).
[[noreturn]] void start_once(const fs::path& dir, int argc, char** argv) {
    // As the program starts (its main does the same).
    welm_ui::launch::restart_with_huge_pages(argv);
    welm_ui::launch::init_process(argc, argv);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("WELM_CHAT_DATA", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    // No desktop session: the simulated call transport, as without one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    ostra::blobstore::set_store(chat::new_blob_store());
    std::optional<Clock::time_point> first;
    Clock::duration opening{};
    welm_ui::launch::LaunchConfig config = chat::chat_launch_config();
    config.open_persistence = [&](std::string_view id, const welm_ui::PersistOptions& options) {
        const Clock::time_point open_start = Clock::now();
        welm_ui::OpenedStore opened = chat::open_persistence_in(dir, id, options);
        opening = Clock::now() - open_start;
        if (!opened) return opened;
        return welm_ui::OpenedStore(std::make_unique<FirstFrameStore>(std::move(*opened), first));
    };
    const std::vector<std::string> args{"chat"};
    const int status = welm_ui::launch::run(config, args);
    if (status != 0 || !first) _exit(1);
    std::printf("%lld %lld\n", static_cast<long long>(first->time_since_epoch().count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(opening).count()));
    std::fflush(stdout);
    _exit(0);
}

// A data directory with the saved history, one per size, removed when the benchmark ends.
struct DataDirs {
    std::map<std::size_t, fs::path> dirs;
    ~DataDirs() {
        std::error_code ignored;
        for (const auto& [messages, dir] : dirs) fs::remove_all(dir, ignored);
    }
};

const fs::path& data_dir(std::size_t messages) {
    static DataDirs made;
    fs::path& dir = made.dirs[messages];
    if (dir.empty()) {
        dir = fs::temp_directory_path() /
              ("chat-first-frame-" + std::to_string(::getpid()) + "-" + std::to_string(messages));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::vector<std::uint8_t> bytes = chat::bench::build_history(messages, 10).doc.save();
        std::ofstream(dir / "document.automerge", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    return dir;
}

// The launcher beside this benchmark, which starts it again as the `chat` command starts the
// program.
std::string launcher_path() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (self.parent_path() / "chat_first_frame_start").string();
}

// Starts this program for DIR and reads what it reports: the time from just before the
// start to its first frame, and the part of it spent opening the store; none when it failed.
std::optional<std::pair<double, double>> timed_start(const fs::path& dir) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string launcher = launcher_path(), name = "chat";
    if (launcher.empty()) return std::nullopt;
    char* argv[] = {name.data(), nullptr};
    setenv(kStartDir, dir.c_str(), 1);
    pid_t pid = 0;
    const std::int64_t started = now_ns();
    const int spawned = posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv, environ);
    unsetenv(kStartDir);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string reply;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    long long first = 0, opening = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(reply.c_str(), "%lld %lld", &first, &opening) != 2) {
        return std::nullopt;
    }
    return std::pair{static_cast<double>(first - started) / 1e9,
                     static_cast<double>(opening) / 1e9};
}

void BM_StartToFirstFrame(benchmark::State& state) {
    const fs::path& dir = data_dir(static_cast<std::size_t>(state.range(0)));
    double opening = 0.0;  // seconds spent opening the store (loading the document)
    for (auto _ : state) {
        const auto start = timed_start(dir);
        if (!start) {
            state.SkipWithError("the program did not draw its first frame");
            break;
        }
        state.SetIterationTime(start->first);
        opening += start->second;
    }
    // Of that, the opening of the store (the rest is the process, the window, the app and its
    // first frame).
    state.counters["open_ms"] =
        benchmark::Counter(opening * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StartToFirstFrame)
    ->Arg(10'000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstFrame)
    ->Arg(100'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv(kStartDir)) start_once(dir, argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
