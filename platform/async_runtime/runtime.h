// The async runtimes: a multi-threaded one whose worker threads serve tasks in the background,
// and a single-threaded one that runs tasks on the calling thread while it waits for a result.
// Both drive I/O and timers. Dropping a runtime ends every task it still holds: their
// coroutines are destroyed with what they own, so the queues they held report closed.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "async_runtime/oneshot.h"
#include "async_runtime/task.h"

namespace async_runtime {

namespace runtime_detail {

// Runs `task` and hands how it ended to `done`. The task's coroutine is gone by the time the
// outcome is sent, so whatever it owned has been released.
template <class T>
Task<void> deliver(Task<T> task, OneshotSender<Result<T>> done) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            done.send(Result<void>());
        } else {
            done.send(Result<T>(co_await std::move(task)));
        }
    } catch (...) {
        done.send(welm::unexpected(Error::TaskFailed));
    }
}

// A time limit as the timer holds it: negative ones are zero, and anything beyond a century
// waits as good as forever instead of overflowing.
template <class Rep, class Period>
asio::steady_timer::duration timer_duration(std::chrono::duration<Rep, Period> limit) {
    using Duration = asio::steady_timer::duration;
    constexpr auto century = std::chrono::hours(24 * 365 * 100);
    if (limit <= limit.zero()) return Duration::zero();
    if (std::chrono::duration<double>(limit) >= std::chrono::duration<double>(century)) {
        return std::chrono::duration_cast<Duration>(century);
    }
    return std::chrono::ceil<Duration>(limit);
}

struct Core;

}  // namespace runtime_detail

// Starts `task` on `executor` on its own and gives the receiving side of how it ended: its result,
// TaskFailed when it threw, or none when its runtime dropped it before it finished.
template <class T>
OneshotReceiver<Result<T>> spawn_with_result(const Executor& executor, Task<T> task) {
    auto [done, outcome] = oneshot<Result<T>>();
    spawn(executor, runtime_detail::deliver(std::move(task), std::move(done)));
    return std::move(outcome);
}

// Worker threads serving tasks. Shared by reference counting among its users; the last one must
// not let it go on one of its own worker threads' tasks.
class Runtime {
public:
    // A runtime with `workers` threads (at least 1), running until it is dropped.
    static Result<std::shared_ptr<Runtime>> start(std::size_t workers);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    Executor executor() const;
    std::size_t workers() const { return threads_.size(); }

    // Whether the calling thread is one of this runtime's workers, inside a task or handler.
    bool on_worker() const;

    void spawn(Task<void> task) const { async_runtime::spawn(executor(), std::move(task)); }

    // Runs `task` on the workers while the calling thread waits for its outcome. OnWorker when
    // called on a worker; TaskDropped when the runtime ended it first.
    template <class T>
    Result<T> block_on(Task<T> task) {
        if (on_worker()) return welm::unexpected(Error::OnWorker);
        auto outcome = spawn_with_result(executor(), std::move(task));
        std::optional<Result<T>> result = outcome.recv_blocking();
        if (!result) return welm::unexpected(Error::TaskDropped);
        return std::move(*result);
    }

private:
    Runtime(std::shared_ptr<runtime_detail::Core> core, std::vector<std::thread> threads);

    std::shared_ptr<runtime_detail::Core> core_;
    std::vector<std::thread> threads_;
};

// Tasks run only while the owning thread waits in `block_on`; between waits they stay parked.
class LocalRuntime {
public:
    static Result<std::unique_ptr<LocalRuntime>> create();

    LocalRuntime(const LocalRuntime&) = delete;
    LocalRuntime& operator=(const LocalRuntime&) = delete;
    ~LocalRuntime();

    Executor executor() const;

    void spawn(Task<void> task) const { async_runtime::spawn(executor(), std::move(task)); }

    // Runs this runtime's tasks on the calling thread until `task` has ended; other tasks that
    // are still pending stay parked. OnWorker when called from inside one of its tasks.
    template <class T>
    Result<T> block_on(Task<T> task) {
        if (running_here()) return welm::unexpected(Error::OnWorker);
        auto outcome = spawn_with_result(executor(), std::move(task));
        for (;;) {
            if (std::optional<Result<T>> result = outcome.try_recv()) return std::move(*result);
            if (!run_one()) return welm::unexpected(Error::TaskDropped);
        }
    }

private:
    explicit LocalRuntime(std::unique_ptr<runtime_detail::Core> core);

    bool running_here() const;
    // Runs one ready handler, waiting for one if needed; false when nothing is left to run.
    bool run_one();

    std::unique_ptr<runtime_detail::Core> core_;
};

// Awaits `task` for at most `limit`. TimedOut when the limit passes first: the task is then left
// to finish on its own (or to end with its runtime) and its result is dropped, so it must own
// what it uses. TaskFailed when it threw.
template <class T, class Rep, class Period>
Task<Result<T>> with_timeout(Task<T> task, std::chrono::duration<Rep, Period> limit) {
    using namespace asio::experimental::awaitable_operators;
    const Executor executor = co_await current_executor;
    auto outcome = spawn_with_result(executor, std::move(task));
    asio::steady_timer timer(executor, runtime_detail::timer_duration(limit));
    auto first = co_await (outcome.recv() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return welm::unexpected(Error::TimedOut);
    std::optional<Result<T>>& result = std::get<0>(first);
    if (!result) co_return welm::unexpected(Error::TaskDropped);
    co_return std::move(*result);
}

}  // namespace async_runtime
