// An unbounded first-in-first-out channel with many senders and one receiver, for messages
// between threads (the extraction worker's jobs, the telemetry thread's events).
//
// Sending never blocks and fails only once the receiver is gone. The receiver learns that every
// sender is gone when the queue is empty and the last Sender copy has been destroyed. Messages
// of one sender arrive in the order sent. Every operation is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel::platform {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <typename T>
class Sender {
 public:
  Sender() = default;  // sends nothing: every send fails
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `message`; false (and the message dropped) when the receiver is gone.
  bool send(T message) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(message));
    }
    shared_->ready.notify_one();
    return true;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Drops what is still queued; later sends fail.
  ~Receiver() { close(); }

  // The next message, waiting as long as it takes; nothing once every sender is gone and the
  // queue is empty.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return take(lock);
  }

  // The same, giving up after `timeout` (nothing then as well; `disconnected` tells the two
  // apart).
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, timeout,
                            [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return take(lock);
  }

  // The next message if one is queued, without waiting.
  std::optional<T> try_receive() {
    std::unique_lock lock(shared_->mutex);
    return take(lock);
  }

  // True when the queue is empty and no sender is left, so no message can ever arrive again.
  bool disconnected() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.empty() && shared_->senders == 0;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace varnel::platform
