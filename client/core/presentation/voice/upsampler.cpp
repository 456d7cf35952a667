/*
 * Triples the sample rate by drawing a straight line between neighbouring samples. push only
 * queues; next_block takes a whole block's input off the front or leaves the queue alone.
 */
#include "presentation/voice/upsampler.h"

namespace telvo::presentation::voice {
namespace {

// Writes one sample to both channels, low byte first, and moves `at` on by four bytes. 320 inputs
// with three calls each give 3840 bytes, which fills the block exactly.
void put(PcmBlock& block, std::size_t& at, std::int32_t sample) {
  const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
  for (int channel = 0; channel < 2; ++channel) {
    block[at++] = static_cast<std::uint8_t>(value & 0xFF);
    block[at++] = static_cast<std::uint8_t>(value >> 8);
  }
}

}  // namespace

void Upsampler::push(std::span<const std::int16_t> samples) { waiting_.insert(waiting_.end(), samples.begin(), samples.end()); }

std::optional<PcmBlock> Upsampler::next_block() {
  if (waiting_.size() < kBlockInputSamples) return std::nullopt;
  PcmBlock block(kBlockBytes);
  std::size_t at = 0;
  for (std::size_t i = 0; i < kBlockInputSamples; ++i) {
    // Held in 32 bits because P + 2X can reach 3 * -32768 = -98304. After the division by 3 the
    // value fits 16 bits again.
    const std::int32_t p = waiting_[i];
    const std::int32_t x = previous_;
    put(block, at, (p + 2 * x) / 3);
    put(block, at, (2 * p + x) / 3);
    put(block, at, p);
    previous_ = p;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + kBlockInputSamples);
  return block;
}

}  // namespace telvo::presentation::voice
