// The Host's hold on its video: a captured frame goes to the writer only
// once the frame before it has been written to the socket (whose kernel
// queue of unsent bytes is kept short), so a connection that cannot keep up
// makes the capture worker capture less often instead of queueing frames
// that are stale by the time they arrive. When the connection drains, the
// next capture is of the screen as it is then, encoded against the frame
// that was last sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace telvo::lib {

class VideoGate {
public:
  // A frame is on its way to the writer.
  void enter();
  // The writer has written that frame (or dropped it).
  void leave();
  // The writer is gone: waits return false from now on.
  void close();
  // Waits until no frame is on its way; false when the gate is closed or
  // `running` turned false meanwhile.
  bool wait(const std::atomic<bool>& running);

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool in_flight_ = false;
  bool closed_ = false;
};

}  // namespace telvo::lib
