// The one limiter of the media layer: sound up to 0.8 passes unchanged,
// louder sound is bent towards ±1.0 without reaching it.
#pragma once

namespace telvo::presentation::audio {

// x when |x| <= 0.8, else sign(x) * (0.8 + k * tanh((|x| - 0.8) / k)) with
// k = 1 - 0.8 in single precision (0.19999999, not the float nearest 0.2).
// A NaN stays NaN.
float soft_limit(float x);

}  // namespace telvo::presentation::audio
