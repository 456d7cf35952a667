/*
 * Lets a test drive a clocked thread in lock step through one mutex and one condition variable.
 * sleep_for parks the thread until the time reaches its end, step moves the time and waits for the
 * next sleep, and release or thread_ended breaks the waits.
 */
#include "presentation/voice/tests/support/manual_clock.h"

namespace telvo::presentation::testing {

ManualClock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  const auto until = now_ + duration;
  ++sleeps_;
  sleeping_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return released_ || now_ >= until; });
  sleeping_ = false;
  changed_.notify_all();
}

bool ManualClock::wait_sleeping() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeping_ || ended_; }) && !ended_;
}

bool ManualClock::step(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeping_ || ended_; }) || ended_) return false;
  // sleeping_ stays true until the woken thread runs, so the flag alone would let step return
  // before any work was done; a higher count proves a new sleep. A step shorter than the pending
  // sleep starts none and gives false after 10 s.
  const auto seen = sleeps_;
  now_ += duration;
  changed_.notify_all();
  const bool slept = changed_.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return ended_ || (sleeps_ > seen && sleeping_); });
  return slept && !ended_;
}

void ManualClock::thread_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool ManualClock::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

void ManualClock::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

}  // namespace telvo::presentation::testing
