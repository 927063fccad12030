// A bounded channel between threads: any number of senders, one receiver.
//
// The receiver polls without waiting (`try_recv`), so a UI thread can check for results once a
// frame; a sender either waits while the channel is full (`send`) or is told so (`try_send`).
// When the receiver is gone, every send fails at once, waiting senders included, and the value is
// dropped (or, for `try_send`, left with the caller). When every sender is gone, the receiver
// still drains what is queued and then reports the channel closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace welm {

namespace channel_detail {

template <class T>
struct Shared {
    explicit Shared(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable not_full;
    std::condition_variable not_empty;
    std::deque<T> queue;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);

enum class TrySend { Sent, Full, Closed };

template <class T>
class Sender {
public:
    Sender() = default;
    ~Sender() { release(); }

    // A copy is one more sending end of the same channel (one per worker thread).
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            swap(copy);
        }
        return *this;
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }

    void swap(Sender& other) noexcept { shared_.swap(other.shared_); }

    // Waits while the channel is full. False when the receiver is gone (the value is dropped).
    bool send(T value) {
        if (!shared_) return false;
        std::unique_lock lock(shared_->mutex);
        shared_->not_full.wait(lock, [&] {
            return !shared_->receiver_alive || shared_->queue.size() < shared_->capacity;
        });
        if (!shared_->receiver_alive) return false;
        shared_->queue.push_back(std::move(value));
        lock.unlock();
        shared_->not_empty.notify_one();
        return true;
    }

    // Never waits. The value is moved from only when it was sent.
    TrySend try_send(T&& value) {
        if (!shared_) return TrySend::Closed;
        std::unique_lock lock(shared_->mutex);
        if (!shared_->receiver_alive) return TrySend::Closed;
        if (shared_->queue.size() >= shared_->capacity) return TrySend::Full;
        shared_->queue.push_back(std::move(value));
        lock.unlock();
        shared_->not_empty.notify_one();
        return TrySend::Sent;
    }

    // Whether the receiving end still exists.
    bool connected() const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_alive;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t capacity);

    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    void release() {
        if (!shared_) return;
        bool last = false;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->not_empty.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    ~Receiver() { release(); }

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }

    // The oldest queued value, without waiting; none when nothing is queued.
    std::optional<T> try_recv() {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        return take_front(lock);
    }

    // Waits up to `timeout` for a value; none when the time ran out or the channel closed.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->not_empty.wait_for(lock, timeout, [&] {
            return !shared_->queue.empty() || shared_->senders == 0;
        });
        return take_front(lock);
    }

    // True once every sender is gone and nothing is left to receive.
    bool closed() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->senders == 0 && shared_->queue.empty();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(std::size_t capacity);

    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    // Takes the oldest queued value, if any, under `lock`; when it took one it unlocks and wakes
    // a sender waiting for room.
    std::optional<T> take_front(std::unique_lock<std::mutex>& lock) {
        if (shared_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        lock.unlock();
        shared_->not_full.notify_one();
        return value;
    }

    void release() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
        shared_->not_full.notify_all();
        shared_.reset();
        // `dropped` is destroyed here, outside the lock.
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto shared = std::make_shared<channel_detail::Shared<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace welm
