// The voice thread's fallback: the plain default microphone.
#include "presentation/audio/source_buffer.h"
#include "presentation/audio/mixer.h"
#include "presentation/voice/paths.h"

#include <cmath>
#include <limits>

namespace telvo::presentation::voice {

// Full scale is symmetric: -1.0 gives -32767, not -32768. A sample of 0.5 gives 16383.5 and
// becomes 16384.
std::int16_t to_pcm16(float sample) {
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  const long rounded = std::lround(clamped * 32767.0f);
  return static_cast<std::int16_t>(std::clamp<long>(rounded, -32768, 32767));
}

void run_fallback(VoiceClock& clock, const BlockSender& blocks, const std::atomic<bool>& stop,
                  const audio::CaptureOptions& microphone) {
  using namespace std::chrono_literals;
  constexpr std::size_t frames_per_block = 960;
  auto source = audio::AudioSource::start(audio::AudioSourceKind::Microphone, std::nullopt, microphone);
  const audio::MixerLimits limits{12000, 2880};
  std::vector<audio::MixInput> inputs;
  // If the microphone does not start, the inputs stay empty and the loop below still mixes and
  // sends on schedule.
  if (source) inputs.push_back({(*source)->buffer(), 1.0f, false});
  const auto start = clock.now() + 60ms;
  std::uint64_t produced = 0;
  std::vector<float> mixed;
  while (!stop.load()) {
    clock.sleep_for(20ms);
    const auto now = clock.now();
    // Until the start time the difference is negative, and the unsigned cast below would turn it
    // into a huge frame count.
    if (now < start) continue;
    const auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
    // 48 frames a millisecond; saturates instead of overflowing.
    const std::uint64_t due = static_cast<std::uint64_t>(elapsed_us) >
                                      std::numeric_limits<std::uint64_t>::max() / 48
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(elapsed_us) * 48 / 1000;
    // The due count runs from the start, so a late wake-up is caught up: 45 ms gives 2160 frames,
    // two blocks go out and 240 frames wait.
    while (due >= produced + frames_per_block && !stop.load()) {
      audio::mix(limits, inputs, frames_per_block, mixed);
      PcmBlock block(kBlockBytes);
      for (std::size_t i = 0; i < mixed.size(); ++i) {
        // The unsigned value keeps the sign's bit pattern, stored low byte first: -2 is 0xFFFE and
        // becomes FE, FF.
        const auto value = static_cast<std::uint16_t>(to_pcm16(mixed[i]));
        block[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        block[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
      }
      // The result is ignored and the count advances either way, so a block not taken is never
      // sent again.
      blocks.try_send(std::move(block));
      produced += frames_per_block;
    }
  }
  if (source) (*source)->stop();
}

}  // namespace telvo::presentation::voice
