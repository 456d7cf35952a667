// The state shared by the recorder's handle and every one of its threads.
// Locks are held briefly and never two at once; counters and the stop flag
// are atomics.
#pragma once

#include "presentation/recorder/clock.h"
#include "presentation/recorder/writer_channel.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace telvo::presentation::camera {
struct CameraWindowFlags;
}

namespace telvo::presentation::recorder {

struct RecorderShared {
  explicit RecorderShared(RecorderClock::Now now) : clock(std::move(now)) {}

  // Filled by the camera window; absent without a camera.
  std::shared_ptr<camera::CameraWindowFlags> camera;
  RecorderClock clock;
  std::atomic<std::uint64_t> dropped_frames{0};
  // Video frames sent to the writer and not yet taken by it.
  std::atomic<std::uint64_t> writer_queue_depth{0};
  std::atomic<bool> stop{false};

  // Keeps the first error only.
  void record_error(std::string text);
  // Records the error and raises the stop flag.
  void fail(std::string text);
  std::optional<std::string> error() const;

  // The current file's writer channel, or null.
  std::shared_ptr<WriterChannel> writer() const;
  void set_writer(std::shared_ptr<WriterChannel> channel);
  std::shared_ptr<WriterChannel> take_writer();

private:
  mutable std::mutex error_mutex_;
  std::optional<std::string> error_;
  mutable std::mutex writer_mutex_;
  std::shared_ptr<WriterChannel> writer_;
};

}  // namespace telvo::presentation::recorder
