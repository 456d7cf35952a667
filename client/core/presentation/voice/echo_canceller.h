// Echo cancellation of the microphone in the process: 10 ms frames of
// 16 kHz mono 16-bit sound, the near end (the microphone) cleaned of the
// far end (what the speakers play).
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace telvo::presentation::voice {

// 10 ms at 16 kHz.
inline constexpr std::size_t kEchoFrameSamples = 160;
inline constexpr int kEchoRate = 16000;

class EchoProcessor {
public:
  virtual ~EchoProcessor() = default;
  // Cleans one near-end frame of the far-end frame played about `delay_ms`
  // earlier; `out` receives the cleaned frame. Each span holds 160 samples.
  virtual common::Result<void> process(std::span<const std::int16_t> near_end, std::span<const std::int16_t> far_end,
                                       int delay_ms, std::span<std::int16_t> out) = 0;
};

// The WebRTC audio processing module with echo cancellation (extended
// filter, delay-agnostic). Errors: "Voice Capture DSP" (no module),
// "Echo cancellation output format" (the module refused the set-up).
common::Result<std::unique_ptr<EchoProcessor>> create_echo_processor();

}  // namespace telvo::presentation::voice
