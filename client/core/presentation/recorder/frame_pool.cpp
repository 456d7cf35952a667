/*
 * Lends out frame buffers under a count, live_, and keeps returned ones in free_ for the next
 * acquire(). The shared pointer's deleter is what brings a buffer back through give_back(), so
 * holders need no call of their own. Each buffer is either lent or in free_, and the two together
 * never exceed the capacity.
 */
#include "presentation/recorder/frame_pool.h"

#include <algorithm>

namespace telvo::presentation::recorder {

std::shared_ptr<FramePool> FramePool::create(std::size_t capacity, std::size_t bytes) {
  return std::shared_ptr<FramePool>(new FramePool(capacity == 0 ? 1 : capacity, bytes));
}

std::shared_ptr<std::vector<std::uint8_t>> FramePool::acquire() {
  std::unique_ptr<std::vector<std::uint8_t>> buffer;
  {
    std::lock_guard lock(mutex_);
    if (live_ >= capacity_) return nullptr;
    // The place is taken before the allocation, which runs unlocked, so two threads cannot both
    // pass the limit; a failed allocation gives it back.
    ++live_;
    max_live_ = std::max(max_live_, live_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!buffer) {
    try {
      buffer = std::make_unique<std::vector<std::uint8_t>>(bytes_);
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mutex_);
      --live_;
      return nullptr;
    }
  }
  // A weak pointer lets the pool die while buffers are out; the deleter then frees them itself.
  std::weak_ptr<FramePool> pool = weak_from_this();
  return std::shared_ptr<std::vector<std::uint8_t>>(buffer.release(), [pool](std::vector<std::uint8_t>* b) {
    if (auto owner = pool.lock()) {
      owner->give_back(b);
    } else {
      delete b;
    }
  });
}

void FramePool::give_back(std::vector<std::uint8_t>* buffer) {
  std::unique_ptr<std::vector<std::uint8_t>> owned(buffer);
  std::lock_guard lock(mutex_);
  --live_;
  // The constructor reserved room for the full capacity, so this never reallocates inside a
  // deleter.
  free_.push_back(std::move(owned));
}

std::size_t FramePool::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace telvo::presentation::recorder

namespace telvo::presentation::recorder {

std::size_t FramePool::max_live() const {
  std::lock_guard lock(mutex_);
  return max_live_;
}

}  // namespace telvo::presentation::recorder
