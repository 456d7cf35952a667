// The frame counter of the latency benchmark: a 16-bit value drawn on the
// presenter's screen as two rows of 16 square blocks, the first row the
// value's bits (most significant first, white for 1, black for 0), the
// second row their complements. Large black and white blocks survive H.264
// coding at a low bit rate; the second row tells a clean reading from a
// picture caught between two values or smeared by the encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace telvo::bench {

inline constexpr int kCounterBits = 16;

// Where the counter sits on a screen of the stage's size.
struct CounterLayout {
  int x = 64;
  int y = 880;
  int block = 64;
  int stage_width = 1920;
  int stage_height = 1080;
  int width() const { return kCounterBits * block; }
  int height() const { return 2 * block; }
};

// Whether block `bit` (0 = most significant) of `row` (0 value, 1
// complement) is white for `value`.
bool block_is_white(std::uint16_t value, int row, int bit);

// Reads the counter from the luma plane of a picture of width x height
// (row stride `stride`) that shows the whole stage scaled to its size; none
// when a block is neither clearly black nor clearly white or the rows do
// not agree.
std::optional<std::uint16_t> read_counter(std::span<const std::uint8_t> luma, std::uint32_t stride,
                                          std::uint32_t width, std::uint32_t height, const CounterLayout& layout);
// The same from 32-bit pixels 0x00RRGGBB (width a row), by their green.
std::optional<std::uint16_t> read_counter(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                          std::uint32_t height, const CounterLayout& layout);

}  // namespace telvo::bench
