/*
 * Adds the live buffers into one stereo block by taking samples off the front of each under its
 * lock, so a buffer's sound is consumed by the mix that reads it.
 */
#include "presentation/audio/mixer.h"

#include "presentation/audio/source_buffer.h"
#include "presentation/audio/soft_limit.h"

#include <algorithm>

namespace telvo::presentation::audio {

void mix(const MixerLimits& limits, const std::vector<MixInput>& inputs, std::size_t frames,
         std::vector<float>& out, std::vector<std::vector<float>>* tracks) {
  const std::size_t want = 2 * frames;
  out.assign(want, 0.0f);
  if (tracks != nullptr) {
    for (auto& track : *tracks) track.assign(want, 0.0f);
  }
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const MixInput& input = inputs[index];
    if (!input.buffer) continue;
    std::vector<float>* track = tracks != nullptr && index < tracks->size() ? &(*tracks)[index] : nullptr;
    const float gain = input.muted ? 0.0f : input.gain;
    input.buffer->with_samples([&](std::deque<float>& samples) {
      const std::size_t buffered_frames = samples.size() / 2;
      // With limits {12000, 2880}, 13000 buffered frames lose 2 * (13000 - 2880) = 20240 samples
      // and keep the newest 5760. keep_frames must not exceed high_water_frames, or the unsigned
      // subtraction could wrap.
      if (buffered_frames > limits.high_water_frames) {
        // Late sound is cut in one go, never played faster.
        const std::size_t drop = 2 * (buffered_frames - limits.keep_frames);
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop));
      }
      const std::size_t n = std::min(want, samples.size());
      for (std::size_t i = 0; i < n; ++i) {
        const float s = samples[i] * gain;
        out[i] += s;
        if (track != nullptr) (*track)[i] = soft_limit(s);
      }
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    });
  }
  // `out` holds the unlimited sum until here: two samples of 0.7 reach 1.4 and are bent once.
  for (float& sample : out) sample = soft_limit(sample);
}

}  // namespace telvo::presentation::audio
