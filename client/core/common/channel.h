// A bounded channel with counted senders and one receiver, for the session's
// outgoing messages: several producers (the session task, the file engine
// thread, the clipboard thread) feed one writer.
//
//   auto [tx, rx] = common::make_channel<SessionMessage>(128);
//   std::thread([tx] { tx.send(msg); }).detach();   // waits for room
//   while (auto m = rx.recv()) write(*m);           // ends when every Sender
//                                                   // is gone and all is read
//
// Senders are copyable; the channel counts the live copies and reports itself
// closed to the receiver once the last one is gone and the queue is empty.
// Dropping the Receiver fails every later send and wakes blocked senders.
// A receiver that lives on an event loop registers a waker: it is called
// (from the sending thread, outside the channel's lock) after each accepted
// message and when the last sender goes, and must only schedule work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace telvo::common {

namespace channel_detail {

template <typename T>
struct State {
  explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> waker;

  void wake(std::unique_lock<std::mutex>& lock) {
    auto w = waker;
    lock.unlock();
    if (w) w();
  }
};

}  // namespace channel_detail

enum class TrySend { Ok, Full, Closed };

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

template <typename T>
class Sender {
public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Waits for room; false (the value is dropped) when the receiver is gone or
  // this sender is empty.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] {
      return !state_->receiver_alive || state_->items.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    state_->not_empty.notify_one();
    state_->wake(lock);
    return true;
  }

  // Never waits. On Full or Closed the value is dropped.
  TrySend try_send(T value) const {
    if (!state_) return TrySend::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::Closed;
    if (state_->items.size() >= state_->capacity) return TrySend::Full;
    state_->items.push_back(std::move(value));
    state_->not_empty.notify_one();
    state_->wake(lock);
    return TrySend::Ok;
  }

  // Like try_send, but takes `value` only on Ok; on Full or Closed it is left
  // as it was, so the caller can keep it for a later attempt.
  TrySend try_send_keep(T& value) const {
    if (!state_) return TrySend::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::Closed;
    if (state_->items.size() >= state_->capacity) return TrySend::Full;
    state_->items.push_back(std::move(value));
    state_->not_empty.notify_one();
    state_->wake(lock);
    return TrySend::Ok;
  }

  // False once the receiver has been dropped.
  bool is_open() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

  explicit operator bool() const { return state_ != nullptr; }

  // Drops this sender (as the destructor would).
  void reset() {
    detach();
    state_.reset();
  }

private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->not_empty.notify_all();
      state_->wake(lock);
    }
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next message without waiting; nullopt when none is queued.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return take();
  }

  // Waits for a message; nullopt once every sender is gone and all is read.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take();
  }

  // Like recv, but gives up after `timeout` (nullopt; check is_closed()).
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait_for(lock, timeout,
                               [&] { return !state_->items.empty() || state_->senders == 0; });
    return take();
  }

  // Every sender is gone and nothing is left to read.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // See the header comment; an empty function removes the waker.
  void set_waker(std::function<void()> waker) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

  // Drops the receiving side (as the destructor would): queued messages are
  // discarded and every later send fails.
  void reset() {
    release();
    state_.reset();
  }

private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take() {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    state_->not_full.notify_one();
    return value;
  }
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->waker = nullptr;
      dropped.swap(state_->items);
      state_->not_full.notify_all();
    }
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace telvo::common
