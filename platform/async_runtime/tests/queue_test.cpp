/*
 * Tests the bounded queue from both ends: non-blocking try_send and try_recv on the test's thread,
 * and awaiting recv, recv_for and recv_blocking across a runtime's worker threads. Each test makes
 * a queue with bounded_queue, which gives a sending side and a receiving side. A task that owns
 * the receiving side is run with block_on or spawn_with_result. The sending side learns that the
 * other side is gone through try_send's result or through connected(). The rule under test
 * throughout: the queue closes for senders when the receiver is dropped, and for the receiver when
 * every sender is gone, yet values queued before that are still delivered.
 */
#include "async_runtime/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async_runtime/runtime.h"

namespace async_runtime {
namespace {

// Starts a runtime with two worker threads; a failed start records a test failure here and yields
// nullptr.
std::shared_ptr<Runtime> two_workers() {
    auto runtime = Runtime::start(2);
    EXPECT_TRUE(runtime.has_value());
    return runtime ? *runtime : nullptr;
}

// Takes one value and ends, dropping its receiving side with its coroutine.
Task<std::optional<int>> take_one(Receiver<int> receiver) { co_return co_await receiver.recv(); }

// Takes values until the queue reports closed.
Task<std::vector<int>> take_all(Receiver<int> receiver) {
    // Each recv gives the next queued value, or an empty optional once the queue is closed and
    // drained, which ends the loop; the vector keeps arrival order.
    std::vector<int> got;
    while (auto value = co_await receiver.recv()) got.push_back(*value);
    co_return got;
}

TEST(Queue, TrySendTellsSentFullAndClosedApart) {
    // With a capacity of 2, two sends fill the queue and the third is refused as Full.
    auto [sender, receiver] = bounded_queue<std::unique_ptr<int>>(2);
    EXPECT_EQ(sender.try_send(std::make_unique<int>(1)), TrySend::Sent);
    EXPECT_EQ(sender.try_send(std::make_unique<int>(2)), TrySend::Sent);
    auto third = std::make_unique<int>(3);
    // The pointer is moved into try_send, yet a Full refusal leaves it non-null, so the same value
    // can be offered again once a slot frees.
    EXPECT_EQ(sender.try_send(std::move(third)), TrySend::Full);
    ASSERT_NE(third, nullptr);  // a refused value stays with the caller

    // Taking one value frees one of the two slots, so the retried third value now fits.
    auto first = receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, 1);
    EXPECT_EQ(sender.try_send(std::move(third)), TrySend::Sent);
    EXPECT_TRUE(sender.connected());

    { auto gone = std::move(receiver); }
    // Destroying the receiver in the inner scope disconnects the sender at once; try_send then
    // reports Closed, not Full, although the queue still holds two values and is at capacity.
    EXPECT_FALSE(sender.connected());
    EXPECT_EQ(sender.try_send(std::make_unique<int>(4)), TrySend::Closed);
}

TEST(Queue, ATaskThatEndsMakesTheNextSendSeeClosed) {
    auto runtime = two_workers();
    auto [sender, receiver] = bounded_queue<int>(128);
    ASSERT_EQ(sender.try_send(7), TrySend::Sent);

    // block_on runs take_one on a worker and waits for it; when the coroutine returns, its
    // Receiver parameter goes with its frame, so the next try_send sees Closed.
    auto taken = runtime->block_on(take_one(std::move(receiver)));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, std::optional<int>(7));
    EXPECT_EQ(sender.try_send(8), TrySend::Closed);
}

TEST(Queue, ValuesQueuedBeforeTheLastSenderGoesAreStillReceived) {
    auto runtime = two_workers();
    auto [sender, receiver] = bounded_queue<int>(4);
    auto copy = sender;  // a second sending side: the queue closes only when both are gone
    ASSERT_EQ(sender.try_send(1), TrySend::Sent);
    ASSERT_EQ(copy.try_send(2), TrySend::Sent);
    // Assigning a default-made Sender gives up this side's share of the queue; the copy remains,
    // so sending 3 still works.
    sender = Sender<int>();
    ASSERT_EQ(copy.try_send(3), TrySend::Sent);
    copy = Sender<int>();

    // With both senders gone, take_all receives 1, 2 and 3 and then the empty optional that ends
    // its loop.
    auto got = runtime->block_on(take_all(std::move(receiver)));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<int>{1, 2, 3}));
}

// A producer thread outruns and then trails a waiting task many times over: every value arrives
// once, in order, and the task ends when the producer lets go. A lost wake-up hangs here.
TEST(Queue, AWaitingTaskWakesForEverySendAndForTheLastSenderGoing) {
    auto runtime = two_workers();
    auto [sender, receiver] = bounded_queue<int>(8);
    // spawn_with_result starts take_all on a worker right away and returns a oneshot receiver for
    // its Result, so the task may already be waiting when the first values arrive.
    auto outcome = spawn_with_result(runtime->executor(), take_all(std::move(receiver)));

    // Pushing 5000 values through a capacity of 8 makes the producer meet Full many times and the
    // task find the queue empty many times, so both kinds of wake-up are exercised.
    constexpr int kCount = 5000;
    std::thread producer([sender = std::move(sender)]() mutable {
        for (int i = 0; i < kCount;) {
            int value = i;
            // The value is made anew on each pass because a Full try_send leaves it with the
            // caller; i advances only on Sent, so no value is skipped or sent twice.
            if (sender.try_send(std::move(value)) == TrySend::Sent) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // Once the producer thread ends, its captured sender, the only one left, is destroyed and
    // closes the queue, which ends take_all's loop.
    producer.join();

    // The outer optional is empty if the result never comes; the inner Result holds an error if
    // the task failed or was dropped, hence the two checks.
    auto got = outcome.recv_blocking();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    ASSERT_EQ((*got)->size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ((**got)[i], i);
}

// Each recv_for waits at most its limit; a TimedRecv tells apart a value, a timed-out wait (no
// value, timed_out set) and a closed queue (no value, timed_out clear).
Task<std::vector<TimedRecv<int>>> take_within(Receiver<int> receiver,
                                              std::vector<std::chrono::milliseconds> limits) {
    std::vector<TimedRecv<int>> got;
    for (auto limit : limits) got.push_back(co_await receiver.recv_for(limit));
    co_return got;
}

TEST(Queue, ReceivingWithinALimitTellsAValueATimeOutAndTheCloseApart) {
    using namespace std::chrono_literals;
    auto runtime = two_workers();
    auto [sender, receiver] = bounded_queue<int>(4);
    ASSERT_EQ(sender.try_send(5), TrySend::Sent);
    auto outcome = spawn_with_result(runtime->executor(),
                                     take_within(std::move(receiver), {100ms, 100ms, 20000ms}));
    // The first is queued already, the second meets the limit, the third the queue's close.
    std::this_thread::sleep_for(300ms);
    // By now the second 100 ms wait has expired during the 300 ms sleep; dropping the only sender
    // ends the third wait long before its 20 s limit.
    sender = Sender<int>();

    auto got = outcome.recv_blocking();
    ASSERT_TRUE(got && *got);
    const auto& results = **got;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value, std::optional<int>(5));
    EXPECT_FALSE(results[0].timed_out);
    EXPECT_FALSE(results[1].value.has_value());
    EXPECT_TRUE(results[1].timed_out);
    EXPECT_FALSE(results[2].value.has_value());
    EXPECT_FALSE(results[2].timed_out);
}

// Many tasks feed one queue that nobody drains meanwhile: exactly the capacity is taken, the rest
// is refused as full, and each producer's values keep their order.
TEST(Queue, ManyProducersFillUpToTheCapacity) {
    auto runtime = two_workers();
    auto [sender, receiver] = bounded_queue<std::string>(128);

    struct Tally {
        int sent = 0;
        int full = 0;
    };
    // Each producer task makes 100 values named as producer, colon, index and tallies Sent against
    // Full; nothing drains the queue meanwhile.
    auto produce = [](Sender<std::string> to, int producer) -> Task<Tally> {
        Tally tally;
        for (int i = 0; i < 100; ++i) {
            std::string value = std::to_string(producer) + ":" + std::to_string(i);
            (to.try_send(std::move(value)) == TrySend::Sent ? tally.sent : tally.full) += 1;
        }
        co_return tally;
    };
    std::vector<OneshotReceiver<Result<Tally>>> tallies;
    // Each task gets its own copy of sender, so the queue stays open while the test keeps the
    // original.
    for (int p = 0; p < 3; ++p) {
        tallies.push_back(spawn_with_result(runtime->executor(), produce(sender, p)));
    }
    int sent = 0, full = 0;
    for (auto& tally : tallies) {
        auto got = tally.recv_blocking();
        ASSERT_TRUE(got && got->has_value());
        sent += (*got)->sent;
        full += (*got)->full;
    }
    // 3 × 100 = 300 attempts against a capacity of 128 give 128 sent and 300 − 128 = 172 refused,
    // however the tasks interleave on the two workers.
    EXPECT_EQ(sent, 128);
    EXPECT_EQ(full, 172);

    int last_seen[3] = {-1, -1, -1};
    int drained = 0;
    while (auto value = receiver.try_recv()) {
        // A value such as "2:57" gives producer 2 from its first character, which is a single
        // digit since there are three producers, and index 57 from the text after the colon.
        int producer = (*value)[0] - '0';
        int index = std::stoi(value->substr(2));
        // Refused values leave gaps in a producer's indices, so the check is only that they
        // strictly rise, not that they are consecutive.
        EXPECT_GT(index, last_seen[producer]);
        last_seen[producer] = index;
        ++drained;
    }
    EXPECT_EQ(drained, 128);
    EXPECT_FALSE(receiver.closed());  // the test still holds a sender
}

TEST(Queue, DroppingTheRuntimeEndsItsTasksAndTheirSidesOfTheQueues) {
    auto runtime = two_workers();
    auto [to_task, task_receiver] = bounded_queue<int>(4);
    auto [task_sender, from_task] = bounded_queue<int>(4);
    // hold echoes each received value back until its input closes; try_send's result is ignored
    // because the test reads each echo before it sends another value.
    auto hold = [](Receiver<int> in, Sender<int> out) -> Task<void> {
        while (auto value = co_await in.recv()) {
            int echoed = *value;
            out.try_send(std::move(echoed));
        }
    };
    runtime->spawn(hold(std::move(task_receiver), std::move(task_sender)));
    ASSERT_EQ(to_task.try_send(1), TrySend::Sent);
    EXPECT_EQ(from_task.recv_blocking(), std::optional<int>(1));  // the task is waiting now

    // Resetting the test's pointer ends the runtime, which destroys the suspended task's frame and
    // both queue sides it owns, so the test's sides see Closed and closed().
    runtime.reset();
    EXPECT_EQ(to_task.try_send(2), TrySend::Closed);
    EXPECT_TRUE(from_task.closed());
}

}  // namespace
}  // namespace async_runtime
