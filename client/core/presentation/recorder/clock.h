// The recording clock: time since the start with every pause left out.
// Media times of the recording (100 ns counts) come from it, so a pause
// leaves no gap in the file or the broadcast.
#pragma once

#include "presentation/recorder/seams.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace telvo::presentation::recorder {

class RecorderClock {
public:
  using Now = std::function<Clock::time_point()>;
  // An empty `now` reads the steady clock.
  explicit RecorderClock(Now now = {});

  Clock::time_point now() const { return now_(); }
  // Sets the start to now.
  void start();
  // Pause while not paused; resume while paused; otherwise nothing.
  void pause();
  void resume();
  bool paused() const;

  // (now - start) - paused time, never below 0.
  std::chrono::nanoseconds elapsed() const;
  // In 100 ns units.
  std::int64_t elapsed_ticks() const;
  std::uint64_t elapsed_ms() const;

private:
  Now now_;
  mutable std::mutex mutex_;
  Clock::time_point start_{};
  std::optional<Clock::time_point> pause_start_;
  Clock::duration total_paused_{};
};

}  // namespace telvo::presentation::recorder
