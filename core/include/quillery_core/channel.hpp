// An unbounded channel between threads: any number of senders, one receiver. The receiver owns
// the queue; once it is gone every send fails and nothing is kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillery_core {

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

namespace detail {
template <typename T>
struct ChannelQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
};
}  // namespace detail

// The receiving end. Movable; a moved-from receiver receives nothing.
template <typename T>
class Receiver {
public:
    Receiver() = default;  // not connected: receives nothing

    // The oldest message, or none when the queue is empty. Never blocks.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop();
    }
    // True when no message waits (always for a receiver that is not connected). Never blocks.
    bool empty() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->queue.empty();
    }
    // The oldest message, waiting up to `limit` for one.
    std::optional<T> recv_for(std::chrono::milliseconds limit) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, limit, [&] { return !state_->queue.empty(); })) return std::nullopt;
        return pop();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    std::optional<T> pop() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> message(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return message;
    }
    std::shared_ptr<detail::ChannelQueue<T>> state_;  // owned by the receiving end alone
};

// A sending end. Copies send into the same channel; a send never blocks.
template <typename T>
class Sender {
public:
    Sender() = default;  // not connected: every send fails

    // Queues `message`. False, and nothing queued, when the receiving end is gone.
    bool send(T message = T{}) const {
        auto state = state_.lock();
        if (!state) return false;
        {
            std::lock_guard lock(state->mutex);
            state->queue.push_back(std::move(message));
        }
        state->ready.notify_all();
        return true;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    std::weak_ptr<detail::ChannelQueue<T>> state_;
};

// A new, empty channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    std::pair<Sender<T>, Receiver<T>> ends;
    ends.second.state_ = std::make_shared<detail::ChannelQueue<T>>();
    ends.first.state_ = ends.second.state_;
    return ends;
}

}  // namespace quillery_core
