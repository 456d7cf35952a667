#include "client_cli/viewer/phone_frame.h"

#include <algorithm>
#include <cmath>

namespace telvo::phone_viewer {

namespace {

using i64 = std::int64_t;

bool in_rounded(i64 x, i64 y, i64 left, i64 right, i64 top, i64 bottom, i64 q) {
  if (x < left || x >= right || y < top || y >= bottom) return false;
  i64 dx = 0;
  if (x < left + q) {
    dx = left + q - x;
  } else if (x + 1 > right - q) {
    dx = x + 1 - (right - q);
  }
  i64 dy = 0;
  if (y < top + q) {
    dy = top + q - y;
  } else if (y + 1 > bottom - q) {
    dy = y + 1 - (bottom - q);
  }
  return dx * dx + dy * dy <= q * q;
}

void fill(viewer_window::Pixels& t, i64 cw, i64 ch, i64 x0, i64 x1, i64 y0, i64 y1, std::uint32_t colour) {
  for (i64 y = std::max<i64>(y0, 0); y < std::min(y1, ch); ++y) {
    for (i64 x = std::max<i64>(x0, 0); x < std::min(x1, cw); ++x) t[static_cast<std::size_t>(y * cw + x)] = colour;
  }
}

}  // namespace

Layout layout(std::uint32_t cw, std::uint32_t ch, std::uint32_t w, std::uint32_t h) {
  Layout l;
  if (w == 0 || h == 0 || cw < 48 || ch < 80) return l;
  l.bezel = std::min<i64>(std::max<i64>(std::min(cw, ch) / 30, 6), 18) * 2;
  const i64 aw = std::max<i64>(static_cast<i64>(cw) - l.bezel - 16, 0);
  const i64 ah = std::max<i64>(static_cast<i64>(ch) - l.bezel - 44, 0);
  const float a = static_cast<float>(w) / static_cast<float>(h);
  i64 sw = 0;
  i64 sh = 0;
  if (ah == 0 || a > static_cast<float>(aw) / static_cast<float>(ah)) {
    sh = std::min<i64>(ah, static_cast<i64>(static_cast<float>(aw) / a));
    sw = aw;
  } else {
    sw = std::min<i64>(aw, static_cast<i64>(static_cast<float>(ah) * a));
    sh = ah;
  }
  if (sw == 0 || sh == 0) return l;
  l.has_screen = true;
  l.screen_w = sw;
  l.screen_h = sh;
  l.screen_x = (static_cast<i64>(cw) - sw) / 2;
  l.centre_top = (static_cast<i64>(ch) - sh) / 2;
  l.screen_y = l.centre_top + 3;
  l.radius = std::min<i64>({(sw + 14) / 3, (sh + 38) / 3, 16});
  return l;
}

std::expected<void, std::string> render(const viewer_window::Pixels& picture, std::uint32_t w, std::uint32_t h,
                                        std::uint32_t cw, std::uint32_t ch, viewer_window::Pixels& target) {
  if (w == 0 || h == 0 || picture.size() != static_cast<std::size_t>(w) * h) {
    return std::unexpected(std::string("Invalid phone frame"));
  }
  const std::uint64_t area = static_cast<std::uint64_t>(cw) * ch;
  if (area > kMaxViewportPixels) return std::unexpected(std::string("Invalid phone viewport"));
  target.assign(static_cast<std::size_t>(area), kBackground);
  const Layout l = layout(cw, ch, w, h);
  if (!l.has_screen) return {};
  const i64 W = cw, H = ch, u = l.screen_x, B = l.centre_top, sw = l.screen_w, sh = l.screen_h, r = l.radius;

  const i64 body_l = u - 7, body_r = u + sw + 7, body_t = B - 18, body_b = B + sh + 20;
  for (i64 y = std::max<i64>(body_t, 0); y < std::min(body_b, H); ++y) {
    for (i64 x = std::max<i64>(body_l, 0); x < std::min(body_r, W); ++x) {
      if (!in_rounded(x, y, body_l, body_r, body_t, body_b, r)) continue;
      const bool inner = in_rounded(x, y, u - 5, u + sw + 5, B - 16, B + sh + 18, r - 2);
      target[static_cast<std::size_t>(y * W + x)] = inner ? kInnerBorder : kBody;
    }
  }
  const i64 c = u + sw / 2, k = std::min<i64>(sw, 36) / 2;
  fill(target, W, H, c - k, c + k, B - 10, B - 6, kSpeaker);
  fill(target, W, H, u + sw / 3, u + 2 * sw / 3, B + sh + 10, B + sh + 13, kHomeBar);

  const auto table = viewer_window::column_table(w, static_cast<std::uint32_t>(sw));
  for (i64 j = 0; j < sh; ++j) {
    const i64 y = l.screen_y + j;
    if (y < 0 || y >= H) continue;
    const std::size_t src_row = static_cast<std::size_t>(static_cast<std::uint64_t>(h) * j / sh) * w;
    for (i64 i = 0; i < sw; ++i) {
      const i64 x = u + i;
      if (x < 0 || x >= W) continue;
      target[static_cast<std::size_t>(y * W + x)] = picture[src_row + table[static_cast<std::size_t>(i)]];
    }
  }
  return {};
}

std::optional<std::pair<float, float>> map_point(float x, float y, std::uint32_t cw, std::uint32_t ch,
                                                 std::uint32_t w, std::uint32_t h) {
  const Layout l = layout(cw, ch, w, h);
  if (!l.has_screen) return std::nullopt;
  const float dx = x - static_cast<float>(l.screen_x);
  const float dy = y - static_cast<float>(l.screen_y);
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  if (dx < 0 || dy < 0 || dx >= static_cast<float>(l.screen_w) || dy >= static_cast<float>(l.screen_h)) {
    return std::nullopt;
  }
  return std::pair{dx / static_cast<float>(std::max<i64>(l.screen_w - 1, 1)),
                   dy / static_cast<float>(std::max<i64>(l.screen_h - 1, 1))};
}

}  // namespace telvo::phone_viewer
