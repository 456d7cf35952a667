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
//
// A channel may also be bounded by bytes, and may let a newer item replace
// the waiting ones it makes obsolete (ChannelLimits):
//
//   auto [tx, rx] = common::make_channel<Item>(512, {.max_bytes = 64 << 20, .weigh = bytes_of});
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

// What a channel may add to its bound on items.
template <typename T>
struct ChannelLimits {
  // A bound on bytes: `weigh` gives an item's bytes, and an item that would
  // take the queued bytes past `max_bytes` finds the channel full (a
  // blocking send waits, but lets an item heavier than the whole bound pass
  // into an empty channel).
  std::size_t max_bytes = 0;
  std::function<std::size_t(const T&)> weigh{};
  // True when `newer` makes the queued `waiting` obsolete: once at least
  // `replace_from` items wait, a send removes every such waiting item and
  // queues `newer` at the end, so a receiver that falls behind holds no
  // more than that many items besides one of each such kind. A receiver
  // that keeps up sees every item.
  std::function<bool(const T& waiting, const T& newer)> replaces{};
  std::size_t replace_from = 0;
};

namespace channel_detail {

template <typename T>
struct State {
  explicit State(std::size_t cap, ChannelLimits<T> limits = {})
      : capacity(cap == 0 ? 1 : cap), limits(std::move(limits)) {}
  const std::size_t capacity;
  const ChannelLimits<T> limits;
  std::size_t bytes = 0;  // of the queued items, when limits.weigh is set
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> waker;

  std::size_t weight(const T& item) const { return limits.weigh ? limits.weigh(item) : 0; }
  // Whether `value` fits once the waiting items it replaces are gone.
  bool fits(const T& value) const {
    std::size_t gone = 0, gone_bytes = 0;
    if (replacing()) {
      for (const T& waiting : items) {
        if (limits.replaces(waiting, value)) {
          ++gone;
          gone_bytes += weight(waiting);
        }
      }
    }
    if (items.size() - gone >= capacity) return false;
    return !limits.weigh || bytes - gone_bytes + weight(value) <= limits.max_bytes;
  }
  bool replacing() const { return limits.replaces && items.size() >= limits.replace_from; }
  // Queues `value` after removing the waiting items it replaces.
  void push(T value) {
    if (replacing()) {
      for (auto it = items.begin(); it != items.end();) {
        if (limits.replaces(*it, value)) {
          bytes -= weight(*it);
          it = items.erase(it);
        } else {
          ++it;
        }
      }
    }
    bytes += weight(value);
    items.push_back(std::move(value));
  }
  T pop() {
    T value = std::move(items.front());
    items.pop_front();
    bytes -= weight(value);
    return value;
  }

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
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, ChannelLimits<T> limits = {});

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
      return !state_->receiver_alive || state_->fits(value) || state_->items.empty();
    });
    if (!state_->receiver_alive) return false;
    state_->push(std::move(value));
    state_->not_empty.notify_one();
    state_->wake(lock);
    return true;
  }

  // Never waits. On Full or Closed the value is dropped.
  TrySend try_send(T value) const {
    if (!state_) return TrySend::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return TrySend::Closed;
    if (!state_->fits(value)) return TrySend::Full;
    state_->push(std::move(value));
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
    if (!state_->fits(value)) return TrySend::Full;
    state_->push(std::move(value));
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
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity, ChannelLimits<U> limits);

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

  // The bytes queued, by the channel's byte bound (0 without one).
  std::size_t queued_bytes() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->bytes;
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
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity, ChannelLimits<U> limits);

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take() {
    if (state_->items.empty()) return std::nullopt;
    T value = state_->pop();
    // With a byte bound one item leaving may make room for several waiting.
    if (state_->limits.weigh) state_->not_full.notify_all();
    else state_->not_full.notify_one();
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
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, ChannelLimits<T> limits) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity, std::move(limits));
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace telvo::common
