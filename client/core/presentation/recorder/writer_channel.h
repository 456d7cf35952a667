// The items of the file writer thread and their bounded channel (256
// items). Producers wait for room at most a given time (one frame interval
// for video, one block for sound), so a slow disk costs dropped items,
// never a stalled screen thread or mixer.
#pragma once

#include "presentation/recorder/types.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace telvo::presentation::recorder {

struct VideoFrame {
  Pixels pixels;
  std::size_t stride = 0;
  std::int64_t time = 0;
  std::int64_t duration = 0;
};

struct AudioBlock {
  std::uint32_t track = 0;
  std::vector<std::uint8_t> pcm;
  std::int64_t time = 0;
};

using WriterItem = std::variant<VideoFrame, AudioBlock>;

enum class SendResult { Ok, Full, Closed };

class WriterChannel {
public:
  static constexpr std::size_t kCapacity = 256;

  explicit WriterChannel(std::size_t capacity = kCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Waits at most `wait` for room. The item is dropped unless Ok.
  SendResult send_for(WriterItem item, std::chrono::nanoseconds wait) {
    std::unique_lock lock(mutex_);
    not_full_.wait_for(lock, wait, [&] { return closed_ || receiver_gone_ || items_.size() < capacity_; });
    if (closed_ || receiver_gone_) return SendResult::Closed;
    if (items_.size() >= capacity_) return SendResult::Full;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return SendResult::Ok;
  }

  // Waits for an item into `out`; false once closed and drained.
  bool recv(WriterItem& out) {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return true;
  }

  // The producers' side is done: the receiver drains what is queued.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // The receiver takes nothing more: queued items are released and every
  // later send fails.
  void close_receiver() {
    std::deque<WriterItem> dropped;
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    dropped.swap(items_);
    not_full_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<WriterItem> items_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace telvo::presentation::recorder
