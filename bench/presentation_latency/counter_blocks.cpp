/*
 * Works out the colour of each counter block and reads the value back from a picture by averaging
 * the middle of every block. Both public readers check their buffer, then hand a brightness
 * function to one shared template, which scales the layout to the picture and gives a value only
 * when all blocks are clear and the two rows are opposite.
 */
#include "counter_blocks.h"

namespace telvo::bench {

namespace {

// Limited-range luma: black 16, white 235; a block is read when its mean
// is this far from the middle.
constexpr int kMiddle = 126;
// A mean above 176 reads as white and one below 76 as black; anything from 76 to 176 fails the
// whole reading.
constexpr int kMargin = 50;

}  // namespace

// For value 0x8000, bit 0 shifts by 15 and gives 1, so its block is white in row 0 and black in
// row 1.
bool block_is_white(std::uint16_t value, int row, int bit) {
  const bool set = (value >> (kCounterBits - 1 - bit)) & 1u;
  return row == 0 ? set : !set;
}

namespace {

// Reads the counter through `sample(x, y)`, a brightness of 0..255.
template <typename Sample>
std::optional<std::uint16_t> read_with(Sample sample, std::uint32_t width, std::uint32_t height,
                                       const CounterLayout& layout) {
  const double sx = static_cast<double>(width) / layout.stage_width;
  const double sy = static_cast<double>(height) / layout.stage_height;
  // The mean of the middle half of a block, in picture pixels.
  auto mean = [&](int row, int bit) -> std::optional<int> {
    // A quarter block is left out on each side, which keeps blurred edges out of the mean. With
    // the default layout and a picture 960 wide, block 0 spans stage columns 80 to 112, that is
    // pixels 40 to 55.
    const double left = layout.x + bit * layout.block + layout.block / 4.0;
    const double top = layout.y + row * layout.block + layout.block / 4.0;
    const auto x0 = static_cast<std::int64_t>(left * sx);
    const auto x1 = static_cast<std::int64_t>((left + layout.block / 2.0) * sx);
    const auto y0 = static_cast<std::int64_t>(top * sy);
    const auto y1 = static_cast<std::int64_t>((top + layout.block / 2.0) * sy);
    // A block scaled down to no pixels would divide by zero below, and one past the picture would
    // index outside it.
    if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > width || y1 > height) return std::nullopt;
    std::int64_t sum = 0;
    for (auto y = y0; y < y1; ++y)
      for (auto x = x0; x < x1; ++x) sum += sample(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
    return static_cast<int>(sum / ((x1 - x0) * (y1 - y0)));
  };
  std::uint16_t value = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    const auto high = mean(0, bit);
    const auto low = mean(1, bit);
    if (!high || !low) return std::nullopt;
    const bool set = *high > kMiddle + kMargin;
    if (!set && *high >= kMiddle - kMargin) return std::nullopt;
    const bool complement = *low > kMiddle + kMargin;
    if (!complement && *low >= kMiddle - kMargin) return std::nullopt;
    if (set == complement) return std::nullopt;
    if (set) value = static_cast<std::uint16_t>(value | (1u << (kCounterBits - 1 - bit)));
  }
  return value;
}

}  // namespace

std::optional<std::uint16_t> read_counter(std::span<const std::uint8_t> luma, std::uint32_t stride,
                                          std::uint32_t width, std::uint32_t height, const CounterLayout& layout) {
  // Widening before the multiplication keeps stride * height from wrapping at 32 bits.
  if (width == 0 || height == 0 || stride < width || luma.size() < std::size_t{stride} * height) return std::nullopt;
  return read_with([&](std::size_t x, std::size_t y) { return luma[y * stride + x]; }, width, height, layout);
}

std::optional<std::uint16_t> read_counter(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                          std::uint32_t height, const CounterLayout& layout) {
  if (width == 0 || height == 0 || pixels.size() < std::size_t{width} * height) return std::nullopt;
  return read_with([&](std::size_t x, std::size_t y) { return (pixels[y * width + x] >> 8) & 0xFF; }, width, height,
                   layout);
}

}  // namespace telvo::bench
