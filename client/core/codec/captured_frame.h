// CapturedFrame: one RGBA picture, the unit that flows from a frame source
// (screen capture, the status picture, the decoder) to its users (encoder,
// recorder, viewer).
//
// Pixels are 8 bits a channel in R, G, B, A order, rows top-down, each row
// directly after the previous one, so `stride` is always 4 x `width` and
// `pixels.size()` is 4 x `width` x `height`. Every pixel a source produces
// has alpha 255. The frame owns its pixels; it is moved or copied whole.
#pragma once

#include <cstdint>
#include <vector>

namespace telvo::capture {

struct CapturedFrame {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t stride = 0;
  // Wall-clock time of the capture in milliseconds since the Unix epoch; 0
  // when the clock reads earlier than the epoch.
  std::uint64_t timestamp = 0;

  friend bool operator==(const CapturedFrame&, const CapturedFrame&) = default;
};

// The current wall-clock time in milliseconds since the Unix epoch, 0 before
// the epoch: the timestamp every frame source stamps on its frames.
std::uint64_t unix_time_ms();

}  // namespace telvo::capture
