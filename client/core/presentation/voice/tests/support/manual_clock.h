// A voice clock that the test steps: a thread's sleep returns once the test
// has advanced the time past its end. step() advances and waits until the
// thread sleeps again (its tick's work is done), so tests wait on states.
#pragma once

#include "presentation/voice/voice_clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace telvo::presentation::testing {

class ManualClock final : public voice::VoiceClock {
public:
  time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  // Waits until the thread sleeps (at most 10 s); false if it never did.
  bool wait_sleeping();
  // Advances by `duration` and waits until the thread has slept again (or
  // no longer sleeps at all: false).
  bool step(std::chrono::milliseconds duration);
  // Every sleep returns at once from now on (before stopping a thread).
  void release();
  // Told by the test's thread when the clocked function has returned, so
  // a step that waits for the next sleep ends at once.
  void thread_ended();
  bool ended();

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_{};
  std::uint64_t sleeps_ = 0;  // sleeps begun
  bool sleeping_ = false;
  bool released_ = false;
  bool ended_ = false;
};

}  // namespace telvo::presentation::testing
