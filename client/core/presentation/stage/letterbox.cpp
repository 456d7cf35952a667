/*
 * Places a picture in an area by comparing the two aspect ratios, sizing the picture to the side
 * that binds, centring it and listing the strips left over. The products are taken in 64 bits, so
 * 32-bit sizes cannot overflow them.
 */
#include "presentation/stage/letterbox.h"

#include <cmath>

namespace telvo::presentation::stage {

Letterbox letterbox(const StageRect& area, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t aw = area.width, ah = area.height, pw = width, ph = height;
  std::uint64_t dw = aw, dh = ah;
  // Cross-multiplied to compare the ratios without rounding. For 1024 x 768 in 1920 x 1080 the
  // height binds: the width becomes 1080 x 1024 / 768 = 1440, with 240 left on each side.
  if (ah * pw < aw * ph) {
    dw = ph == 0 ? 1 : ah * pw / ph;
  } else {
    dh = pw == 0 ? 1 : aw * ph / pw;
  }
  if (dw == 0) dw = 1;
  if (dh == 0) dh = 1;
  // An odd remainder puts the extra pixel in the right or bottom bar.
  const std::int64_t left = area.x + static_cast<std::int64_t>((aw - dw) / 2);
  const std::int64_t top = area.y + static_cast<std::int64_t>((ah - dh) / 2);
  Letterbox out;
  out.picture = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(dw),
                 static_cast<std::uint32_t>(dh)};
  const std::int64_t area_bottom = std::int64_t{area.y} + ah, area_right = std::int64_t{area.x} + aw;
  const std::int64_t bottom = top + static_cast<std::int64_t>(dh), right = left + static_cast<std::int64_t>(dw);
  auto add = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    if (w > 0 && h > 0) {
      out.bars.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(w),
                          static_cast<std::uint32_t>(h)});
    }
  };
  add(area.x, area.y, aw, top - area.y);
  add(area.x, bottom, aw, area_bottom - bottom);
  // The side bars span only the picture's height, so they do not overlap those above and below.
  add(area.x, top, left - area.x, dh);
  add(right, top, area_right - right, dh);
  return out;
}

bool usable(const Picture& picture) {
  return picture.pixels != nullptr && picture.width > 0 && picture.height > 0 &&
         picture.pixel_count >= std::uint64_t{picture.width} * picture.height;
}

int scaled(int n, double scale) { return static_cast<int>(std::lround(n * scale)); }

}  // namespace telvo::presentation::stage
