// A bounded queue between threads whose receiving side can also be awaited by a task.
//
// It is the blocking channel of "channel/channel.h" with a wake-up for a waiting task: the same
// sides, the same capacity rule and the same answers. A send never waits; it is Sent, Full (the
// value stays with the caller) or Closed (the receiving side is gone). The receiving side takes
// values without waiting (`try_recv`), by awaiting the next one in a task (`recv`), or by blocking
// a thread that is not one of the runtime's (`recv_blocking`). Once every sending side is gone,
// the receiver still gets what is queued, then "closed". Either side going away is seen by the
// other at its next operation, so a task that ends (dropping its receiver) makes the next send
// answer Closed.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async_runtime/task.h"
#include "channel/channel.h"

namespace async_runtime {

using welm::TrySend;

namespace queue_detail {

// A one-slot signal that a waiting task awaits; a wake-up that comes before the wait is kept.
// (A signature of an error code alone is ambiguous to this asio's channel traits, hence the
// unused int.)
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// Where the receiver's task, while it waits, leaves its signal for the senders to fire. The
// signal lives in the waiting task and is withdrawn under the lock before it goes away, so a
// sender never touches it afterwards.
struct WakeSlot {
    std::mutex mutex;
    Signal* waiting = nullptr;

    void wake() {
        std::lock_guard lock(mutex);
        // The signal completes a waiting receive by posting it, never inline, so firing it under
        // the lock cannot re-enter.
        if (waiting) waiting->try_send(asio::error_code{}, 0);
    }
};

// Shared by all copies of one queue's sending side; the last one going wakes the receiver so
// that it sees the queue closed.
struct SenderGroup {
    explicit SenderGroup(std::shared_ptr<WakeSlot> s) : slot(std::move(s)) {}
    SenderGroup(const SenderGroup&) = delete;
    SenderGroup& operator=(const SenderGroup&) = delete;
    ~SenderGroup() { slot->wake(); }

    std::shared_ptr<WakeSlot> slot;
};

// Puts the task's signal into the slot for as long as the task waits.
class Registration {
public:
    Registration(WakeSlot& slot, Signal& signal) : slot_(slot) {
        std::lock_guard lock(slot_.mutex);
        slot_.waiting = &signal;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        std::lock_guard lock(slot_.mutex);
        slot_.waiting = nullptr;
    }

private:
    WakeSlot& slot_;
};

}  // namespace queue_detail

// What a receive with a time limit gives: the value, or none with `timed_out` telling a limit that
// passed from a queue that closed.
template <class T>
struct TimedRecv {
    std::optional<T> value;
    bool timed_out = false;
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_queue(std::size_t capacity);

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender&) = default;
    Sender(Sender&&) noexcept = default;
    // By swapping, so that the side given up goes in the same order as in the destructor.
    Sender& operator=(Sender other) noexcept {
        group_.swap(other.group_);
        sender_.swap(other.sender_);
        return *this;
    }

    // Never waits. The value is moved from only when it was sent.
    TrySend try_send(T&& value) {
        if (!group_) return TrySend::Closed;
        TrySend result = sender_.try_send(std::move(value));
        if (result == TrySend::Sent) group_->slot->wake();
        return result;
    }

    // Whether the receiving side still exists.
    bool connected() const { return sender_.connected(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded_queue<T>(std::size_t capacity);

    Sender(std::shared_ptr<queue_detail::SenderGroup> group, welm::Sender<T> sender)
        : group_(std::move(group)), sender_(std::move(sender)) {}

    // Declared first so that it goes last: the channel already counts this side as gone when
    // the group's wake-up reaches the receiver.
    std::shared_ptr<queue_detail::SenderGroup> group_;
    welm::Sender<T> sender_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;

    // The oldest queued value, without waiting; none when nothing is queued (or closed).
    std::optional<T> try_recv() { return receiver_.try_recv(); }

    // The next value; none once every sender is gone and nothing is left. Awaited by one task at
    // a time; the receiver must stay where it is until the wait ends. A wait that is cancelled
    // also gives none.
    Task<std::optional<T>> recv() {
        for (;;) {
            if (auto value = receiver_.try_recv()) co_return value;
            if (!slot_ || receiver_.closed()) co_return std::nullopt;

            queue_detail::Signal signal(co_await current_executor, 1);
            queue_detail::Registration registration(*slot_, signal);
            // Looked at again now that a send or the last sender going will fire the signal.
            if (auto value = receiver_.try_recv()) co_return value;
            if (receiver_.closed()) co_return std::nullopt;
            auto [error, unused] = co_await signal.async_receive(
                asio::experimental::as_tuple(asio::use_awaitable));
            (void)unused;
            if (error) co_return std::nullopt;
        }
    }

    // As recv, but waits at most `limit` for a value; a value that is already queued is taken
    // whatever the limit.
    Task<TimedRecv<T>> recv_for(std::chrono::steady_clock::duration limit) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await current_executor, limit);
        for (;;) {
            if (auto value = receiver_.try_recv()) co_return TimedRecv<T>{std::move(value)};
            if (!slot_ || receiver_.closed()) co_return TimedRecv<T>{};

            queue_detail::Signal signal(co_await current_executor, 1);
            queue_detail::Registration registration(*slot_, signal);
            if (auto value = receiver_.try_recv()) co_return TimedRecv<T>{std::move(value)};
            if (receiver_.closed()) co_return TimedRecv<T>{};
            auto first =
                co_await (signal.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
            if (first.index() == 1) {
                if (auto value = receiver_.try_recv()) co_return TimedRecv<T>{std::move(value)};
                co_return TimedRecv<T>{std::nullopt, !receiver_.closed()};
            }
            if (std::get<0>(std::get<0>(first))) co_return TimedRecv<T>{};
        }
    }

    // Blocks the calling thread until the next value or until the queue is closed. Never call
    // it on a runtime's own thread: that thread would stop serving tasks meanwhile.
    std::optional<T> recv_blocking() {
        for (;;) {
            if (auto value = receiver_.recv_for(std::chrono::hours(1))) return value;
            if (receiver_.closed()) return std::nullopt;
        }
    }

    // True once every sender is gone and nothing is left to receive.
    bool closed() const { return receiver_.closed(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded_queue<T>(std::size_t capacity);

    Receiver(std::shared_ptr<queue_detail::WakeSlot> slot, welm::Receiver<T> receiver)
        : slot_(std::move(slot)), receiver_(std::move(receiver)) {}

    std::shared_ptr<queue_detail::WakeSlot> slot_;
    welm::Receiver<T> receiver_;
};

// A queue holding at most `capacity` values (at least 1). Copies of the sender are further
// sending sides; there is one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_queue(std::size_t capacity) {
    auto [sender, receiver] = welm::bounded_channel<T>(capacity);
    auto slot = std::make_shared<queue_detail::WakeSlot>();
    auto group = std::make_shared<queue_detail::SenderGroup>(slot);
    return {Sender<T>(std::move(group), std::move(sender)),
            Receiver<T>(std::move(slot), std::move(receiver))};
}

}  // namespace async_runtime
