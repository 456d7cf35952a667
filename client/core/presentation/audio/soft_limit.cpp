#include "presentation/audio/soft_limit.h"

#include <cmath>

namespace telvo::presentation::audio {

float soft_limit(float x) {
  constexpr float knee = 0.8f;
  // Computed, not written as 0.2f: the limiter's curve depends on it.
  constexpr float span = 1.0f - knee;
  const float magnitude = std::fabs(x);
  if (!(magnitude > knee)) return x;  // also keeps a NaN
  const float bent = knee + span * std::tanh((magnitude - knee) / span);
  return std::copysign(bent, x);
}

}  // namespace telvo::presentation::audio
