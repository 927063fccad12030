// A one-shot channel: one value handed once from one side to the other, across threads.
//
// The sending side is spent by its send; dropping it unsent tells the receiver that no value
// will come. The receiving side takes the value without waiting, awaits it in a task, or blocks
// a thread that is not one of the runtime's.
#pragma once

#include <optional>
#include <utility>

#include "async_runtime/queue.h"

namespace async_runtime {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;

    // Hands the value over and spends this side. False when the receiver is gone or this side
    // was already spent; the value is dropped then.
    bool send(T value) {
        Sender<T> sender = std::move(sender_);  // leaves this side empty
        return sender.try_send(std::move(value)) == TrySend::Sent;
    }

    // Whether a send could still reach a receiver.
    bool connected() const { return sender_.connected(); }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotSender(Sender<T> sender) : sender_(std::move(sender)) {}

    Sender<T> sender_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;

    // The value if it has arrived, without waiting.
    std::optional<T> try_recv() { return receiver_.try_recv(); }

    // The value; none when the sender went without sending (or the wait was cancelled).
    Task<std::optional<T>> recv() { return receiver_.recv(); }

    // Blocks the calling thread until the value arrives or the sender is gone. Never call it on
    // a runtime's own thread.
    std::optional<T> recv_blocking() { return receiver_.recv_blocking(); }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}

    Receiver<T> receiver_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [sender, receiver] = bounded_queue<T>(1);
    return {OneshotSender<T>(std::move(sender)), OneshotReceiver<T>(std::move(receiver))};
}

}  // namespace async_runtime
