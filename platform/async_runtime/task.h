// Tasks of the async runtime: coroutines that run on a runtime's executor.
//
// This header and its neighbours are the only place that names the underlying event library,
// so a newer version of it changes these files and nothing else.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string_view>

#include "result/result.h"

namespace async_runtime {

// A coroutine that yields a T when awaited or run to completion.
template <class T = void>
using Task = asio::awaitable<T>;

// Where tasks, timers and sockets of one runtime run.
using Executor = asio::any_io_executor;

// `co_await current_executor` inside a task gives the executor the task runs on.
inline constexpr asio::this_coro::executor_t current_executor{};

enum class Error {
    StartFailed,  // the runtime or one of its threads could not be made
    TaskFailed,   // the task ended by throwing
    TaskDropped,  // the task was destroyed before it finished (its runtime ended)
    TimedOut,     // the time limit passed first
    OnWorker,     // a blocking wait was asked for on one of the runtime's own threads
};

std::string_view to_string(Error error);

template <class T>
using Result = welm::Expected<T, Error>;

// Starts `task` on `executor` on its own. Whatever it returns or throws is dropped; it ends when
// it returns or when its runtime ends. A detached task must own everything it uses.
void spawn(const Executor& executor, Task<void> task);

}  // namespace async_runtime
