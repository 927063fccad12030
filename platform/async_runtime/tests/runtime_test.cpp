/*
 * Tests the two runtimes: Runtime, which runs tasks on worker threads, and LocalRuntime, which
 * runs them on the calling thread. It also tests oneshot channels and with_timeout. Each test
 * drives a small coroutine through block_on or spawn_with_result and checks the Result it gets
 * back: the task's value, TaskFailed when the task throws, OnWorker when block_on is called from
 * inside a task, and TimedOut when a limit passes first. The helpers are such coroutines: one that
 * returns 42, one that throws, one that reports its thread, and one that waits on a queue that
 * never gets a value.
 */
#include "async_runtime/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace async_runtime {
namespace {

using namespace std::chrono_literals;

Task<int> answer() { co_return 42; }

// The throw comes before co_return, so this Task<int> never yields a value; the tests expect the
// runtimes to report it as Error::TaskFailed.
Task<int> throws() {
    throw std::runtime_error("broken");
    co_return 0;
}

Task<std::thread::id> thread_of_task() { co_return std::this_thread::get_id(); }

// Waits on a queue that never gets a value while the test holds its sender.
Task<int> never(Receiver<int> receiver) {
    // An empty optional from a closed queue becomes -1; while the sender is held, recv stays
    // suspended, so only a timeout or the end of the runtime gets past here.
    auto value = co_await receiver.recv();
    co_return value.value_or(-1);
}

TEST(Runtime, MultiThreadedRunsTasksOnItsWorkers) {
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime.has_value());
    EXPECT_EQ((*runtime)->workers(), 2u);
    EXPECT_FALSE((*runtime)->on_worker());

    auto result = (*runtime)->block_on(answer());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);

    auto where = (*runtime)->block_on(thread_of_task());
    ASSERT_TRUE(where.has_value());
    // A multi-threaded runtime runs the task on one of its workers, so the task's thread id
    // differs from that of the thread that called block_on.
    EXPECT_NE(*where, std::this_thread::get_id());
}

TEST(Runtime, LocalRunsTasksOnTheCallingThread) {
    auto runtime = LocalRuntime::create();
    ASSERT_TRUE(runtime.has_value());
    auto where = (*runtime)->block_on(thread_of_task());
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(*where, std::this_thread::get_id());
    // A second run after the first one emptied the loop.
    auto again = (*runtime)->block_on(answer());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 42);
}

TEST(Runtime, ATaskThatThrowsIsReportedAsFailed) {
    auto runtime = Runtime::start(1);
    ASSERT_TRUE(runtime.has_value());
    auto result = (*runtime)->block_on(throws());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::TaskFailed);

    auto local = LocalRuntime::create();
    ASSERT_TRUE(local.has_value());
    auto local_result = (*local)->block_on(throws());
    ASSERT_FALSE(local_result.has_value());
    EXPECT_EQ(local_result.error(), Error::TaskFailed);
}

TEST(Runtime, BlockingInsideItsOwnTaskIsRefused) {
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime.has_value());
    // The raw pointer lets the coroutine call block_on on its own runtime; the shared pointer in
    // runtime keeps that runtime alive for both calls.
    Runtime* raw = runtime->get();
    auto nested = [](Runtime* rt) -> Task<Error> {
        auto inner = rt->block_on(answer());
        // A successful inner call maps to TaskFailed only to mark that the refusal did not happen;
        // otherwise the inner error, expected to be OnWorker, is passed out.
        co_return inner ? Error::TaskFailed : inner.error();
    };
    auto result = raw->block_on(nested(raw));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Error::OnWorker);

    auto local = LocalRuntime::create();
    ASSERT_TRUE(local.has_value());
    auto local_nested = [](LocalRuntime* rt) -> Task<Error> {
        auto inner = rt->block_on(answer());
        co_return inner ? Error::TaskFailed : inner.error();
    };
    auto local_result = (*local)->block_on(local_nested(local->get()));
    ASSERT_TRUE(local_result.has_value());
    EXPECT_EQ(*local_result, Error::OnWorker);
}

TEST(Oneshot, HandsOverOneValueOrTellsItWillNotCome) {
    {
        auto [sender, receiver] = oneshot<std::string>();
        EXPECT_FALSE(receiver.try_recv().has_value());
        // A oneshot accepts a single send: the first returns true and the second returns false and
        // delivers nothing.
        EXPECT_TRUE(sender.send("ticket"));
        EXPECT_FALSE(sender.send("again"));  // spent
        EXPECT_EQ(receiver.recv_blocking(), std::optional<std::string>("ticket"));
    }
    {
        auto [sender, receiver] = oneshot<std::string>();
        { auto gone = std::move(sender); }
        // A sender dropped before sending makes recv_blocking end with nullopt instead of waiting
        // forever.
        EXPECT_EQ(receiver.recv_blocking(), std::nullopt);
    }
    {
        auto [sender, receiver] = oneshot<std::string>();
        { auto gone = std::move(receiver); }
        EXPECT_FALSE(sender.connected());
        EXPECT_FALSE(sender.send("nobody"));
    }
}

TEST(Oneshot, ATaskAwaitsAValueSentFromAnotherThread) {
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime.has_value());
    auto [sender, receiver] = oneshot<int>();
    // A second oneshot tells the test that the task has started, so the value below is sent from
    // this thread into a task that is already running.
    auto [ready, started] = oneshot<bool>();
    auto wait = [](OneshotReceiver<int> in, OneshotSender<bool> up) -> Task<std::optional<int>> {
        up.send(true);
        co_return co_await in.recv();
    };
    auto outcome =
        spawn_with_result((*runtime)->executor(), wait(std::move(receiver), std::move(ready)));
    ASSERT_EQ(started.recv_blocking(), std::optional<bool>(true));
    EXPECT_TRUE(sender.send(5));
    auto got = outcome.recv_blocking();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, std::optional<int>(5));
}

TEST(Timeout, ATaskThatNeverEndsTimesOutOnBothRuntimes) {
    auto [sender, receiver] = bounded_queue<int>(1);
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime.has_value());
    // block_on's Result wraps with_timeout's Result: the outer one is for block_on itself, the
    // inner one holds TimedOut after 1 ms.
    auto result = (*runtime)->block_on(with_timeout(never(std::move(receiver)), 1ms));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), Error::TimedOut);
    // The abandoned task still waits, holding its receiver, until its runtime goes.
    EXPECT_TRUE(sender.connected());
    // Ending the runtime destroys the still-suspended task and the receiver it holds, so the
    // sender then sees no receiver.
    runtime->reset();
    EXPECT_FALSE(sender.connected());

    auto [local_sender, local_receiver] = bounded_queue<int>(1);
    auto local = LocalRuntime::create();
    ASSERT_TRUE(local.has_value());
    auto local_result = (*local)->block_on(with_timeout(never(std::move(local_receiver)), 1ms));
    ASSERT_TRUE(local_result.has_value());
    ASSERT_FALSE(local_result->has_value());
    EXPECT_EQ(local_result->error(), Error::TimedOut);
    // LocalRuntime behaves the same way: the abandoned task's frame, and its receiver, go with the
    // runtime.
    local->reset();
    EXPECT_FALSE(local_sender.connected());
}

TEST(Timeout, ATaskThatEndsInTimeGivesItsOutcome) {
    auto local = LocalRuntime::create();
    ASSERT_TRUE(local.has_value());
    auto quick = (*local)->block_on(with_timeout(answer(), 1h));
    ASSERT_TRUE(quick.has_value() && quick->has_value());
    EXPECT_EQ(**quick, 42);

    // A limit too long for the timer is as good as forever rather than an overflow.
    auto forever = (*local)->block_on(with_timeout(answer(), std::chrono::hours::max()));
    ASSERT_TRUE(forever.has_value() && forever->has_value());
    EXPECT_EQ(**forever, 42);

    // An exception inside the wrapped task comes out as the inner TaskFailed, neither as a timeout
    // nor as an outer error.
    auto failed = (*local)->block_on(with_timeout(throws(), 1h));
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error(), Error::TaskFailed);
}

}  // namespace
}  // namespace async_runtime
