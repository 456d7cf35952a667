// A small pool of frame buffers of one size, so that the screen thread does
// not allocate a whole frame for every picture. A buffer goes back to the
// pool when the last shared pointer to it is dropped, wherever that is (the
// writer thread, the broadcast's encoder, after the recorder is gone). At
// most `capacity` buffers exist at once: while all are out, acquire() gives
// nothing and the caller drops the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace telvo::presentation::recorder {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
  static std::shared_ptr<FramePool> create(std::size_t capacity, std::size_t bytes);

  // A buffer of `bytes` bytes (contents undefined), or null when all
  // `capacity` buffers are in use.
  std::shared_ptr<std::vector<std::uint8_t>> acquire();

  // Buffers handed out and not yet returned.
  std::size_t live() const;
  // The most buffers that were out at once.
  std::size_t max_live() const;
  std::size_t capacity() const { return capacity_; }
  std::size_t buffer_bytes() const { return bytes_; }

private:
  FramePool(std::size_t capacity, std::size_t bytes) : capacity_(capacity), bytes_(bytes) { free_.reserve(capacity); }
  void give_back(std::vector<std::uint8_t>* buffer);

  const std::size_t capacity_;
  const std::size_t bytes_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_;
  std::size_t live_ = 0;
  std::size_t max_live_ = 0;
};

}  // namespace telvo::presentation::recorder
