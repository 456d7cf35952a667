// 16 kHz mono to the voice blocks: 20 ms of 48 kHz interleaved stereo
// signed 16-bit PCM (3840 bytes), in integer arithmetic. Each input sample
// P, with X the sample before it, becomes (P + 2X) / 3, (2P + X) / 3 and P
// (truncated toward zero), each written to both channels; X carries over
// from block to block.
#pragma once

#include "presentation/voice/block.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace telvo::presentation::voice {

inline constexpr std::size_t kBlockInputSamples = 320;  // 20 ms at 16 kHz

class Upsampler {
public:
  void push(std::span<const std::int16_t> samples);
  // The next block once 320 samples are waiting.
  std::optional<PcmBlock> next_block();
  std::size_t waiting() const { return waiting_.size(); }

private:
  std::deque<std::int16_t> waiting_;
  std::int32_t previous_ = 0;
};

}  // namespace telvo::presentation::voice
