#include "client_cli/host/video_gate.h"

#include <chrono>

namespace telvo::lib {

void VideoGate::enter() {
  std::lock_guard lock(mutex_);
  in_flight_ = true;
}

void VideoGate::leave() {
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
  }
  changed_.notify_all();
}

void VideoGate::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool VideoGate::wait(const std::atomic<bool>& running) {
  std::unique_lock lock(mutex_);
  // `running` is set elsewhere without this lock: look at it again now and
  // then rather than rely on a notification.
  while (!closed_ && in_flight_ && running) changed_.wait_for(lock, std::chrono::milliseconds(50));
  return !closed_ && running;
}

}  // namespace telvo::lib
