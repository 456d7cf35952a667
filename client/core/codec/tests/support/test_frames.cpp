/*
 * Builds deterministic pictures and small zstd inputs for the codec tests.
 */
#include "codec/tests/support/test_frames.h"

#include <zstd.h>

#include <vector>

namespace telvo::codec::testing {

capture::CapturedFrame make_frame(std::uint64_t width, std::uint64_t height, std::uint32_t seed,
                                  std::uint64_t timestamp) {
  capture::CapturedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = 4 * width;
  frame.timestamp = timestamp;
  frame.pixels.resize(4 * width * height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    // A fixed recurrence, so equal seeds give identical pictures on each run and platform.
    state = state * 1664525u + 1013904223u;
    frame.pixels[i] = static_cast<std::uint8_t>(state >> 24);
    frame.pixels[i + 1] = static_cast<std::uint8_t>(state >> 16);
    // The low byte of the pixel index: pixel 0 gives 0, pixel 255 gives 255, pixel 256 gives 0
    // again.
    frame.pixels[i + 2] = static_cast<std::uint8_t>(i >> 2);
    frame.pixels[i + 3] = 255;
  }
  return frame;
}

void touch_pixel(capture::CapturedFrame& frame, std::uint64_t x, std::uint64_t y) {
  // XOR changes the byte whatever it held; touching the same pixel twice restores it.
  frame.pixels[4 * (y * frame.width + x)] ^= 0xff;
}

std::string compressed_bytes(std::size_t size, std::uint8_t byte) {
  std::vector<std::uint8_t> raw(size, byte);
  std::string out(ZSTD_compressBound(size), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1);
  // A zstd failure yields an empty string.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

}  // namespace telvo::codec::testing
