// The voice capture's clock: the time of its ticks and the waits between
// them. Programs use the steady clock; tests step a manual one.
#pragma once

#include <chrono>
#include <memory>

namespace telvo::presentation::voice {

class VoiceClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~VoiceClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

std::shared_ptr<VoiceClock> steady_voice_clock();

}  // namespace telvo::presentation::voice
