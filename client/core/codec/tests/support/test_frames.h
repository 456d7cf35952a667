// Pictures for the codec tests.
#pragma once

#include <cstdint>
#include <string>

#include "codec/captured_frame.h"

namespace telvo::codec::testing {

// A width x height picture with a deterministic pattern that differs from
// pixel to pixel (so any misplaced byte shows), alpha 255.
capture::CapturedFrame make_frame(std::uint64_t width, std::uint64_t height,
                                  std::uint32_t seed = 1, std::uint64_t timestamp = 1000);

// Flips the red byte of pixel (x, y).
void touch_pixel(capture::CapturedFrame& frame, std::uint64_t x, std::uint64_t y);

// zstd level 1 of `size` bytes of `byte`, as a byte string.
std::string compressed_bytes(std::size_t size, std::uint8_t byte = 7);

}  // namespace telvo::codec::testing
