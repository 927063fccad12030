// Start to first frame with a long history on disk: the program's launch configuration run as
// the program runs it (its store opened in a data directory holding the saved document, the
// window on SDL's dummy video driver) from the call to the launch until the first frame has
// been drawn and presented. 10,000 and 100,000 messages over ten channels.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "doc/bench/history.h"
#include "ostra/blobstore.h"
#include "startup/launch_config.h"
#include "welm_ui/launch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program's store, which notes when the first frame is done and ends the loop then. It is
// not closed, so the document on disk stays the one the benchmark wrote.
class FirstFrameStore final : public welm_ui::DocumentStore {
public:
    FirstFrameStore(std::unique_ptr<welm_ui::DocumentStore> inner, std::optional<Clock::time_point>& first)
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

// A data directory with the saved history, one per size.
const fs::path& data_dir(std::size_t messages) {
    static std::map<std::size_t, fs::path> dirs;
    fs::path& dir = dirs[messages];
    if (dir.empty()) {
        dir = fs::temp_directory_path() / ("chat-first-frame-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(messages));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::vector<std::uint8_t> bytes = chat::bench::build_history(messages, 10).doc.save();
        std::ofstream(dir / "document.automerge", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return dir;
}

void BM_StartToFirstFrame(benchmark::State& state) {
    const fs::path& dir = data_dir(static_cast<std::size_t>(state.range(0)));
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("WELM_CHAT_DATA", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
    // No desktop session: the simulated call transport, as without one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    ostra::blobstore::set_store(chat::new_blob_store());
    const std::vector<std::string> args{"chat"};
    double opening = 0.0;  // seconds spent opening the store (loading the document)
    for (auto _ : state) {
        std::optional<Clock::time_point> first;
        welm_ui::launch::LaunchConfig config = chat::chat_launch_config();
        config.open_persistence = [&](std::string_view id, const welm_ui::PersistOptions& options) {
            const Clock::time_point open_start = Clock::now();
            welm_ui::OpenedStore opened = chat::open_persistence_in(dir, id, options);
            opening += std::chrono::duration<double>(Clock::now() - open_start).count();
            if (!opened) return opened;
            return welm_ui::OpenedStore(std::make_unique<FirstFrameStore>(std::move(*opened), first));
        };
        const Clock::time_point start = Clock::now();
        const int status = welm_ui::launch::run(config, args);
        if (status != 0 || !first) {
            state.SkipWithError("the program did not draw its first frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first - start).count());
    }
    // Of that, the opening of the store (the rest is the window, the app and its first frame).
    state.counters["open_ms"] = benchmark::Counter(opening * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StartToFirstFrame)->Arg(10'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstFrame)->Arg(100'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
