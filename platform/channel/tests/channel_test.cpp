/*
 * Exercises the bounded channel from one thread and from several: delivery order, the three
 * outcomes of try_send with a refused value left to the caller, capacity zero rounded up to one, a
 * full send waiting for room, a waiting send failing when the receiver goes, and closing only
 * after the queue drains. The last test pushes many senders through a single slot and checks that
 * each value arrives once and in its sender's order.
 */
#include "channel/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace welm {
namespace {

using namespace std::chrono_literals;

TEST(Channel, PollsWithoutWaitingAndKeepsOrder) {
    auto [tx, rx] = bounded_channel<int>(3);
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(tx.send(1));
    int two = 2;
    EXPECT_EQ(tx.try_send(std::move(two)), TrySend::Sent);
    EXPECT_TRUE(tx.send(3));
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Channel, TrySendTellsFullFromClosedAndKeepsTheValue) {
    auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(1);
    auto first = std::make_unique<int>(1);
    EXPECT_EQ(tx.try_send(std::move(first)), TrySend::Sent);
    auto second = std::make_unique<int>(2);
    EXPECT_EQ(tx.try_send(std::move(second)), TrySend::Full);
    ASSERT_NE(second, nullptr);  // not consumed
    EXPECT_EQ(*second, 2);

    { auto gone = std::move(rx); }
    // The receiver was just moved into a block-scoped local and destroyed, so try_send now reports
    // Closed and still leaves the value with the caller.
    EXPECT_EQ(tx.try_send(std::move(second)), TrySend::Closed);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(tx.connected());
    EXPECT_FALSE(tx.send(std::make_unique<int>(3)));
}

TEST(Channel, CapacityZeroActsAsOne) {
    auto [tx, rx] = bounded_channel<int>(0);
    int a = 1, b = 2;
    EXPECT_EQ(tx.try_send(std::move(a)), TrySend::Sent);
    EXPECT_EQ(tx.try_send(std::move(b)), TrySend::Full);
}

TEST(Channel, FullSendWaitsUntilTheReceiverTakesOne) {
    auto [tx, rx] = bounded_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::atomic<bool> second_sent{false};
    // The worker's copy of tx is a second sender; with the one slot taken, its send waits.
    std::thread worker([&, tx = tx]() mutable {
        EXPECT_TRUE(tx.send(2));
        second_sent = true;
    });
    // The queue holds 1 until it is received; then the waiting send goes through.
    std::optional<int> got;
    while (!(got = rx.try_recv())) std::this_thread::yield();
    EXPECT_EQ(*got, 1);
    // The worker's value can only be queued once 1 was taken, so recv_for waits for it.
    EXPECT_EQ(rx.recv_for(10s), 2);
    worker.join();
    EXPECT_TRUE(second_sent);
}

TEST(Channel, DroppingTheReceiverReleasesAWaitingSenderWithFailure) {
    auto [tx, rx] = bounded_channel<std::string>(1);
    ASSERT_TRUE(tx.send("queued"));
    std::atomic<int> outcome{-1};
    std::thread worker([&, tx = tx]() mutable { outcome = tx.send("waits") ? 1 : 0; });
    {
        // Destroying the receiver clears receiver_alive and wakes every waiting sender, so the
        // worker's send returns false whether or not it had started waiting.
        auto gone = std::move(rx);
    }
    worker.join();  // must not hang
    EXPECT_EQ(outcome, 0);
}

TEST(Channel, ReceiverSeesClosedOnlyAfterDrainingWhenSendersAreGone) {
    auto [tx, rx] = bounded_channel<int>(2);
    {
        // The copy raises the sender count to two; leaving the block drops it back to one.
        auto clone = tx;
        ASSERT_TRUE(clone.send(7));
    }
    EXPECT_FALSE(rx.closed());  // one sender left
    { auto last = std::move(tx); }
    EXPECT_FALSE(rx.closed());  // a value is still queued
    EXPECT_EQ(rx.try_recv(), 7);
    EXPECT_TRUE(rx.closed());
    EXPECT_FALSE(rx.recv_for(10s).has_value());  // returns at once: no sender can send
}

TEST(Channel, ManyDetachedSendersThroughCapacityOneDeliverEverythingOnce) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    auto [sender, rx] = bounded_channel<int>(1);
    Sender<int> tx = std::move(sender);
    for (int t = 0; t < kThreads; ++t) {
        // Each detached thread holds its own copy of tx, so the channel closes only once all eight
        // finish, which ends the loop below.
        std::thread([tx, t]() mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(t * kEach + i));
        }).detach();
    }
    { auto ours = std::move(tx); }
    std::set<int> seen;
    std::vector<int> last(kThreads, -1);
    while (!rx.closed()) {
        // None on a timeout or when the last sender left after closed() was checked; the loop then
        // checks closed() again.
        auto v = rx.recv_for(10s);
        if (!v) continue;
        EXPECT_TRUE(seen.insert(*v).second);
        // Values of one sender arrive in the order it sent them.
        EXPECT_GT(*v % kEach, last[*v / kEach]);
        last[*v / kEach] = *v % kEach;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace welm
