#include "presentation/watch/tests/support/pictures.h"

#include <algorithm>

namespace telvo::presentation::watch::testing {

WatchPicture solid_picture(std::uint32_t width, std::uint32_t height, std::int64_t time, std::uint32_t pixel) {
  WatchPicture p;
  p.width = width;
  p.height = height;
  p.time = time;
  p.pixels.assign(static_cast<std::size_t>(width) * height, pixel);
  return p;
}

}  // namespace telvo::presentation::watch::testing
