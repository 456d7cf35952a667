#include "client_cli/viewer/geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace telvo::viewer_window {

Size initial_size(std::uint32_t w, std::uint32_t h, std::optional<Size> work_area) {
  double avail_w = 1216;
  double avail_h = 680;
  if (work_area) {
    const double ww = std::max<std::uint32_t>(work_area->width, 1);
    const double wh = std::max<std::uint32_t>(work_area->height, 1);
    avail_w = std::max(ww - 64, 1.0);
    avail_h = std::max(wh - 120, 1.0);
  }
  if (w == 0 || h == 0) return {1, 1};
  const double s = std::min({avail_w / w, avail_h / h, 1.0});
  return {std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(w * s)), 1),
          std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(h * s)), 1)};
}

Rect fit_rect(std::uint32_t cw, std::uint32_t ch, std::uint32_t w, std::uint32_t h) {
  if (cw == 0 || ch == 0 || w == 0 || h == 0) return {0, 0, cw, ch};
  const float a = static_cast<float>(w) / static_cast<float>(h);
  std::uint32_t pw = cw;
  std::uint32_t ph = ch;
  if (a > static_cast<float>(cw) / static_cast<float>(ch)) {
    ph = std::min(ch, static_cast<std::uint32_t>(static_cast<float>(cw) / a));
  } else {
    pw = std::min(cw, static_cast<std::uint32_t>(a * static_cast<float>(ch)));
  }
  if (cw - pw <= 1 && ch - ph <= 1) return {0, 0, cw, ch};
  return {(cw - pw) / 2, (ch - ph) / 2, pw, ph};
}

std::vector<std::uint32_t> column_table(std::uint32_t sw, std::uint32_t w) {
  std::vector<std::uint32_t> table(w);
  if (sw == 0) return table;
  for (std::uint32_t x = 0; x < w; ++x) {
    table[x] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sw - 1, static_cast<std::uint64_t>(x) * sw / w));
  }
  return table;
}

void scale_nearest(const Pixels& source, std::uint32_t sw, std::uint32_t sh, std::uint32_t w, std::uint32_t h,
                   Pixels& target) {
  target.assign(static_cast<std::size_t>(w) * h, 0);
  if (sw == 0 || sh == 0 || source.size() < static_cast<std::size_t>(sw) * sh) return;
  const auto table = column_table(sw, w);
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto sy = static_cast<std::size_t>(std::min<std::uint64_t>(sh - 1, static_cast<std::uint64_t>(sh) * y / h));
    const std::uint32_t* row = source.data() + sy * sw;
    std::uint32_t* out = target.data() + static_cast<std::size_t>(y) * w;
    for (std::uint32_t x = 0; x < w; ++x) out[x] = row[table[x]];
  }
}

}  // namespace telvo::viewer_window

namespace telvo::lib {

namespace {

// One RGBA pixel (bytes R, G, B, A) as a window pixel 0x00RRGGBB: one load,
// then shifts and masks, which the compiler does for several pixels at once.
inline std::uint32_t window_pixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) {
    return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
  } else {
    return v >> 8;
  }
}

// Four pixels at a time (a fixed count the compiler keeps in one vector),
// then the rest one by one.
void convert_row(const std::uint8_t* __restrict in, std::uint32_t* __restrict out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::uint32_t v[4];
    std::memcpy(v, in + 4 * i, sizeof v);
    for (int j = 0; j < 4; ++j) {
      if constexpr (std::endian::native == std::endian::little) {
        out[i + j] = ((v[j] & 0xFFu) << 16) | (v[j] & 0xFF00u) | ((v[j] >> 16) & 0xFFu);
      } else {
        out[i + j] = v[j] >> 8;
      }
    }
  }
  for (; i < count; ++i) out[i] = window_pixel(in + 4 * i);
}

}  // namespace

std::expected<viewer_window::Size, std::string> frame_to_window_buffer(const capture::CapturedFrame& frame,
                                                                       viewer_window::Pixels& picture) {
  using viewer_window::kMaxRemoteSide;
  if (frame.width < 1 || frame.width > kMaxRemoteSide || frame.height < 1 || frame.height > kMaxRemoteSide) {
    return std::unexpected(std::string("Invalid remote screen dimensions"));
  }
  const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
  if (frame.pixels.size() != count * 4) return std::unexpected(std::string("Invalid remote screen frame length"));
  picture.resize(count);
  convert_row(frame.pixels.data(), picture.data(), count);
  return viewer_window::Size{static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)};
}

void update_window_buffer(const capture::CapturedFrame& frame, viewer_window::Pixels& picture,
                          viewer_window::Rect rect) {
  const std::uint64_t w = frame.width;
  const std::uint64_t h = frame.height;
  if (picture.size() != w * h || frame.pixels.size() != w * h * 4 || rect.x >= w || rect.y >= h) return;
  const std::uint64_t right = std::min<std::uint64_t>(w, std::uint64_t{rect.x} + rect.width);
  const std::uint64_t bottom = std::min<std::uint64_t>(h, std::uint64_t{rect.y} + rect.height);
  for (std::uint64_t y = rect.y; y < bottom; ++y) {
    convert_row(frame.pixels.data() + (y * w + rect.x) * 4, picture.data() + y * w + rect.x, right - rect.x);
  }
}

std::vector<viewer_window::Rect> update_changed_window_buffer(const capture::CapturedFrame& frame,
                                                              viewer_window::Pixels& picture) {
  std::vector<viewer_window::Rect> changed;
  const std::uint64_t w = frame.width;
  const std::uint64_t h = frame.height;
  if (w == 0 || h == 0 || picture.size() != w * h || frame.pixels.size() != w * h * 4) return changed;
  // The run of changed rows being built: rows [top, y), columns [left, right).
  std::optional<std::uint64_t> top;
  std::uint64_t left = 0, right = 0;
  auto close_run = [&](std::uint64_t y) {
    if (!top) return;
    changed.push_back({static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(*top),
                       static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(y - *top)});
    top.reset();
  };
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* p = frame.pixels.data() + y * w * 4;
    std::uint32_t* out = picture.data() + y * w;
    std::uint64_t first = w, last = 0;
    for (std::uint64_t x = 0; x < w; ++x, p += 4) {
      const std::uint32_t v = window_pixel(p);
      if (v != out[x]) {
        out[x] = v;
        first = std::min(first, x);
        last = x;
      }
    }
    if (first == w) {
      close_run(y);
      continue;
    }
    if (!top) {
      top = y;
      left = first;
      right = last + 1;
    } else {
      left = std::min(left, first);
      right = std::max(right, last + 1);
    }
  }
  close_run(h);
  return changed;
}

}  // namespace telvo::lib
