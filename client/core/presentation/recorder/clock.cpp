/*
 * Measures recording time by reading a replaceable time source and subtracting finished and
 * current pauses. The start point, the open pause and the paused total change together under one
 * mutex, so a reader on another thread never sees half of a resume. The time source is called
 * before the mutex is taken and so never runs under it.
 */
#include "presentation/recorder/clock.h"

namespace telvo::presentation::recorder {

RecorderClock::RecorderClock(Now now) : now_(now ? std::move(now) : Now([] { return Clock::now(); })) {
  start_ = now_();
}

void RecorderClock::start() {
  auto now = now_();
  std::lock_guard lock(mutex_);
  start_ = now;
  pause_start_.reset();
  total_paused_ = {};
}

void RecorderClock::pause() {
  auto now = now_();
  std::lock_guard lock(mutex_);
  if (!pause_start_) pause_start_ = now;
}

void RecorderClock::resume() {
  auto now = now_();
  std::lock_guard lock(mutex_);
  if (pause_start_) {
    total_paused_ += now - *pause_start_;
    pause_start_.reset();
  }
}

bool RecorderClock::paused() const {
  std::lock_guard lock(mutex_);
  return pause_start_.has_value();
}

std::chrono::nanoseconds RecorderClock::elapsed() const {
  auto now = now_();
  std::lock_guard lock(mutex_);
  auto running = (now - start_) - total_paused_;
  // A pause still open counts too, so the result stands still: started at 0 s, paused at 5 s and
  // read at 8 s gives 8 - 3 = 5 s.
  if (pause_start_) running -= now - *pause_start_;
  // now was read before the lock, so a start() that slips in between can leave start_ later than
  // now.
  if (running < Clock::duration::zero()) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(running);
}

std::int64_t RecorderClock::elapsed_ticks() const { return elapsed().count() / 100; }

std::uint64_t RecorderClock::elapsed_ms() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count());
}

}  // namespace telvo::presentation::recorder
