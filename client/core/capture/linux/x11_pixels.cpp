#include "capture/linux/x11_pixels.h"

#include <bit>

namespace telvo::capture::x11 {

namespace {

// One colour channel of a server pixel as 8 bits, for any contiguous mask
// (8 bits in the usual 24-bit visuals, 10 in deep-colour ones).
struct Channel {
  explicit Channel(unsigned long mask)
      : mask(static_cast<std::uint32_t>(mask)),
        shift(mask == 0 ? 0 : static_cast<unsigned>(std::countr_zero(mask))),
        bits(static_cast<unsigned>(std::popcount(mask))) {}
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return bits == 0 ? 0 : static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
  }
  std::uint32_t mask;
  unsigned shift, bits;
};

}  // namespace

// The usual little-endian BGRX layout takes the fast loop.
void convert_to_rgba(const GrabbedImage& in, std::uint8_t* out) {
  const bool bgrx = in.bits_per_pixel == 32 && !in.msb_first && in.red_mask == 0xff0000 && in.green_mask == 0xff00 &&
                    in.blue_mask == 0xff && std::endian::native == std::endian::little;
  const Channel red(in.red_mask), green(in.green_mask), blue(in.blue_mask);
  for (std::uint64_t y = 0; y < in.height; ++y) {
    const std::uint8_t* row = in.data + y * in.bytes_per_line;
    std::uint8_t* dst = out + y * 4 * in.width;
    if (bgrx) {
      for (std::uint64_t x = 0; x < in.width; ++x) {
        dst[4 * x] = row[4 * x + 2];
        dst[4 * x + 1] = row[4 * x + 1];
        dst[4 * x + 2] = row[4 * x];
        dst[4 * x + 3] = 255;
      }
      continue;
    }
    if (in.bits_per_pixel == 16) {
      for (std::uint64_t x = 0; x < in.width; ++x) {
        const std::uint8_t* p = row + 2 * x;
        const std::uint32_t v = in.msb_first ? (std::uint32_t{p[0]} << 8 | p[1]) : (std::uint32_t{p[1]} << 8 | p[0]);
        dst[4 * x] = red(v);
        dst[4 * x + 1] = green(v);
        dst[4 * x + 2] = blue(v);
        dst[4 * x + 3] = 255;
      }
      continue;
    }
    for (std::uint64_t x = 0; x < in.width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      std::uint32_t v = in.msb_first ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                        std::uint32_t{p[2]} << 8 | p[3])
                                     : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                        std::uint32_t{p[1]} << 8 | p[0]);
      dst[4 * x] = red(v);
      dst[4 * x + 1] = green(v);
      dst[4 * x + 2] = blue(v);
      dst[4 * x + 3] = 255;
    }
  }
}

}  // namespace telvo::capture::x11
