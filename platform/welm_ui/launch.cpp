#include "welm_ui/launch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "file_io/file_io.h"
#include "replication/port.h"
#include "replication/replication.h"
#include "welm_actions/registry.h"
#include "welm_ui/atspi/bridge.h"
#include "welm_ui/automation/service.h"
#include "welm_ui/command_line.h"
#include "welm_ui/headless.h"
#include "welm_ui/replication_companion.h"
#include "welm_ui/window.h"

namespace welm_ui::launch {
namespace {

std::vector<std::string>& stored_args() {
    static std::vector<std::string> args;
    return args;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "welm_ui: %s\n", message.c_str());
    return 1;
}

WindowSize window_size(const LaunchConfig& config) {
    WindowSize size{1280, 800};
    if (config.default_window_size) {
        const WindowSize asked = config.default_window_size();
        if (asked.width > 0 && asked.height > 0) size = asked;
    }
    return size;
}

int run_screenshot(const LaunchConfig& config, const ScreenshotRequest& request) {
    App app;
    if (config.register_actions) config.register_actions(app);
    (void)window_size(config);
    if (!config.render_shot) return fail("this application cannot render screenshots");
    auto shot = config.render_shot(request);
    if (!shot) return fail(shot.error());
    return 0;
}

// The layer's persistence options for the interactive application: a store kept in a data
// directory replicates its document with the copies listed there.
PersistOptions interactive_persist_options() {
    PersistOptions options;
    options.companion = replicating_companion([] { request_frame(); });
    return options;
}

int run_sync_ticket(const LaunchConfig& config) {
    if (!config.open_persistence) return fail("the application opens no document store");
    std::optional<std::filesystem::path> data_dir;
    PersistOptions options;
    options.locate_only = [&](const std::filesystem::path& dir) { data_dir = dir; };
    (void)config.open_persistence(config.application_id, options);
    if (!data_dir) return fail("there is no data directory, so this copy cannot replicate");
    std::optional<std::string> port;
    if (const char* value = std::getenv(std::string(replication::kPortVariable).c_str())) port = value;
    auto ticket = replication::sync_ticket_for(*data_dir, port);
    if (!ticket) return fail("cannot make the sync ticket: " + ticket.error());
    std::printf("%s\n", ticket->c_str());
    return 0;
}

// The data directory another process of the program holds.
struct TakenDirectory {
    std::filesystem::path dir;
    std::optional<pid_t> holder;
};

// A second start on a data directory in use: the window may ask the running one to show itself
// (and ends at once, with status 0); else it ends with status 1, saying which directory is taken.
int second_start(const LaunchConfig& config, const TakenDirectory& taken, bool may_present) {
    const std::string holder = taken.holder ? " (process " + std::to_string(*taken.holder) + ")" : "";
    const std::string running = "another program is already running on " + taken.dir.string() + holder;
    if (!may_present) return fail(running);
    if (!taken.holder) return fail(running + "; its window cannot be shown: its process is not known");
    auto shown = automation::present_running(config.application_id, *taken.holder);
    if (!shown) return fail(running + "; its window cannot be shown: " + shown.error());
    std::fprintf(stderr, "welm_ui: %s; its window is shown\n", running.c_str());
    return 0;
}

// Opens the document store (it replicates when its data directory lists peers), registers the
// application's actions and runs `body` with both; the store is closed after it, so the document is
// saved last. A store kept in a data directory is opened only while no other process of the program
// holds the directory (file_io::lock_directory): the lock is taken first and held until the store
// is closed, and the kernel drops it when the process ends, however it ends.
int with_store(const LaunchConfig& config, bool may_present,
               const std::function<int(DocumentStore&, welm_actions::ActionRegistry&)>& body) {
    if (!config.open_persistence) return fail("the application opens no document store");
    std::optional<file_io::DirectoryLock> lock;
    std::optional<TakenDirectory> taken;
    PersistOptions options = interactive_persist_options();
    options.claim_directory = [&](const std::filesystem::path& dir) -> welm::Expected<void, std::string> {
        auto claimed = file_io::lock_directory(dir);
        if (claimed) {
            lock.emplace(std::move(*claimed));
            return {};
        }
        if (!claimed.error().held) {
            // The directory cannot be locked at all (a read-only place, say): the store says
            // what it can and cannot do there.
            std::fprintf(stderr, "welm_ui: %s\n", claimed.error().message.c_str());
            return {};
        }
        taken = TakenDirectory{dir, claimed.error().holder};
        return welm::unexpected(claimed.error().message);
    };
    OpenedStore opened = config.open_persistence(config.application_id, options);
    if (!opened && taken) return second_start(config, *taken, may_present);
    if (!opened) return fail("cannot open the document store: " + opened.error());
    if (!*opened) return fail("cannot open the document store");
    std::unique_ptr<DocumentStore> store = std::move(*opened);
    welm_actions::ActionRegistry registry;
    App app(&registry);
    if (config.register_actions) config.register_actions(app);
    const int status = body(*store, registry);
    store->close();
    return status;
}

int run_headless(const LaunchConfig& config) {
    return with_store(config, false, [&](DocumentStore& store, welm_actions::ActionRegistry& registry) {
        // Scripts and agents reach the headless application as they reach the window; its loop
        // turns often enough that it needs no wake.
        const ServiceSetup services{config.application_id, "", &registry, [] {}};
        automation::AutomationService automation(services);
        return run_headless_frames(config.build_app, store, registry, window_size(config), {&automation});
    });
}

int run_interactive(const LaunchConfig& config, const LookRequest& look) {
    return with_store(config, true, [&](DocumentStore& store, welm_actions::ActionRegistry& registry) {
        WindowOptions options;
        options.size = window_size(config);
        options.look = look;
        options.registry = &registry;
        // Assistive technology and outside callers reach the application between frames.
        const ServiceSetup services{config.application_id, options.title, &registry,
                                    [] { request_service(); }};
        atspi::AtspiBridge accessibility(services);
        automation::AutomationService automation(services);
        options.services = {&accessibility, &automation};
        return run_window(options, config.build_app, store);
    });
}

}  // namespace

void init_process(int argc, char** argv) {
    std::vector<std::string>& args = stored_args();
    args.clear();
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr) args.emplace_back(argv[i]);
    }
}

int run(const LaunchConfig& config, std::span<const std::string> args) {
    const std::string program = args.empty() ? std::string("welm") : args.front();
    auto mode = parse_command_line(args.empty() ? args : args.subspan(1));
    if (!mode) {
        std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), mode.error().c_str(), usage(program).c_str());
        return 2;
    }
    if (const auto* request = std::get_if<ScreenshotRequest>(&*mode)) return run_screenshot(config, *request);
    if (std::holds_alternative<PrintSyncTicket>(*mode)) return run_sync_ticket(config);
    if (std::holds_alternative<Headless>(*mode)) return run_headless(config);
    return run_interactive(config, std::get<Interactive>(*mode).look);
}

void run_or_exit(const LaunchConfig& config) {
    const int status = run(config, stored_args());
    if (status != 0) {
        std::fflush(nullptr);
        std::exit(status);
    }
}

}  // namespace welm_ui::launch
