#include "presentation/watch/tests/support/pictures.h"

#include <algorithm>

namespace telvo::presentation::watch::testing {

WatchPicture solid_picture(std::uint32_t width, std::uint32_t height, std::int64_t time, std::uint8_t y,
                           std::uint8_t u, std::uint8_t v) {
  WatchPicture p;
  p.width = width;
  p.height = height;
  p.time = time;
  p.stride = width;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  p.nv12.assign(luma + luma / 2, y);
  for (std::size_t i = luma; i + 1 < p.nv12.size(); i += 2) {
    p.nv12[i] = u;
    p.nv12[i + 1] = v;
  }
  return p;
}

}  // namespace telvo::presentation::watch::testing
