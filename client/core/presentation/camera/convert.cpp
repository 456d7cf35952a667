#include "presentation/camera/convert.h"

#include <algorithm>

namespace telvo::presentation::camera {

namespace {

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void put(std::uint8_t* p, int y, int u, int v) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  p[0] = clamp8((c + 516 * d + 128) >> 8);
  p[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
  p[2] = clamp8((c + 409 * e + 128) >> 8);
  p[3] = 255;
}

}  // namespace

void yuyv_to_bgra(std::span<const std::uint8_t> in, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out) {
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* src = in.data() + row * stride;
    std::uint8_t* dst = out + std::size_t{row} * width * 4;
    for (std::uint32_t x = 0; x + 1 < width; x += 2, src += 4, dst += 8) {
      put(dst, src[0], src[1], src[3]);
      put(dst + 4, src[2], src[1], src[3]);
    }
    // An odd last pixel has no V of its own.
    if (width % 2 == 1) put(dst, src[0], src[1], 128);
  }
}

}  // namespace telvo::presentation::camera
