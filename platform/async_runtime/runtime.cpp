#include "async_runtime/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>

namespace async_runtime {

std::string_view to_string(Error error) {
    switch (error) {
        case Error::StartFailed: return "runtime could not be started";
        case Error::TaskFailed: return "task failed";
        case Error::TaskDropped: return "task was dropped before it finished";
        case Error::TimedOut: return "time limit reached";
        case Error::OnWorker: return "blocking wait on a runtime thread";
    }
    return "unknown runtime error";
}

void spawn(const Executor& executor, Task<void> task) {
    asio::co_spawn(executor, std::move(task), asio::detached);
}

namespace runtime_detail {

struct Core {
    explicit Core(int concurrency_hint) : context(concurrency_hint) {}

    asio::io_context context;
    // Keeps the workers' loop running while no task is pending; released when the runtime ends.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
};

}  // namespace runtime_detail

using runtime_detail::Core;

// ---------------------------------------------------------------------------------------------
// Runtime

Result<std::shared_ptr<Runtime>> Runtime::start(std::size_t workers) {
    if (workers == 0) workers = 1;
    std::shared_ptr<Core> core;
    std::vector<std::thread> threads;
    try {
        core = std::make_shared<Core>(static_cast<int>(workers));
        core->guard.emplace(core->context.get_executor());
        threads.reserve(workers);
        // Each worker holds the core too: were the last user to drop the runtime on a worker,
        // that worker, left detached, still finds its loop alive until it returns.
        for (std::size_t i = 0; i < workers; ++i) {
            threads.emplace_back([core] { core->context.run(); });
        }
    } catch (const std::exception&) {
        if (core) {
            core->guard.reset();
            core->context.stop();
        }
        for (auto& thread : threads) thread.join();
        return welm::unexpected(Error::StartFailed);
    }
    return std::shared_ptr<Runtime>(new Runtime(std::move(core), std::move(threads)));
}

Runtime::Runtime(std::shared_ptr<Core> core, std::vector<std::thread> threads)
    : core_(std::move(core)), threads_(std::move(threads)) {}

Runtime::~Runtime() {
    core_->guard.reset();
    core_->context.stop();
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    // With the loop stopped and the workers gone, dropping the core destroys the tasks still
    // pending (unless a detached worker holds it a little longer).
    core_.reset();
}

Executor Runtime::executor() const { return core_->context.get_executor(); }

bool Runtime::on_worker() const { return core_->context.get_executor().running_in_this_thread(); }

// ---------------------------------------------------------------------------------------------
// LocalRuntime

Result<std::unique_ptr<LocalRuntime>> LocalRuntime::create() {
    try {
        return std::unique_ptr<LocalRuntime>(new LocalRuntime(std::make_unique<Core>(1)));
    } catch (const std::exception&) {
        return welm::unexpected(Error::StartFailed);
    }
}

LocalRuntime::LocalRuntime(std::unique_ptr<Core> core) : core_(std::move(core)) {}

LocalRuntime::~LocalRuntime() = default;

Executor LocalRuntime::executor() const { return core_->context.get_executor(); }

bool LocalRuntime::running_here() const {
    return core_->context.get_executor().running_in_this_thread();
}

bool LocalRuntime::run_one() {
    if (core_->context.stopped()) core_->context.restart();
    return core_->context.run_one() > 0;
}

}  // namespace async_runtime
