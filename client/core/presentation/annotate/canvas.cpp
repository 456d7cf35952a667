#include "presentation/annotate/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace telvo::presentation::annotate {

DrawingTool tool_from_value(unsigned value) { return static_cast<DrawingTool>(std::min(value, 3u)); }

std::uint32_t laser_colour(std::uint32_t a) {
  a = std::min(a, 255u);
  return a << 24 | a << 16 | (a * 214 / 255) << 8;
}

Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::vector<Point> segment_centres(Point from, Point to) {
  const int dx = to.x - from.x, dy = to.y - from.y;
  const int steps = std::max(std::max(std::abs(dx), std::abs(dy)) / 2, 1);
  std::vector<Point> out;
  out.reserve(std::size_t(steps) + 1);
  for (int t = 0; t <= steps; ++t) out.push_back({from.x + t * dx / steps, from.y + t * dy / steps});
  return out;
}

bool Layer::blank() const {
  return std::all_of(pixels_.begin(), pixels_.end(), [](std::uint32_t p) { return p == 0; });
}

namespace {

Rect clip_to(const Rect& r, const Rect& clip, int width, int height) {
  return {std::max({r.x0, clip.x0, 0}), std::max({r.y0, clip.y0, 0}), std::min({r.x1, clip.x1, width}),
          std::min({r.y1, clip.y1, height})};
}

void put(std::uint32_t& pixel, std::uint32_t colour) {
  if ((colour >> 24) >= (pixel >> 24)) pixel = colour;
}

}  // namespace

void Layer::stamp_disc(Point c, int radius, std::uint32_t colour, const Rect& clip) {
  const Rect box = clip_to({c.x - radius, c.y - radius, c.x + radius + 1, c.y + radius + 1}, clip, width_, height_);
  const long r2 = long(radius) * radius;
  for (int y = box.y0; y < box.y1; ++y) {
    const long dy = y - c.y;
    std::uint32_t* row = pixels_.data() + std::size_t(y) * width_;
    for (int x = box.x0; x < box.x1; ++x) {
      const long dx = x - c.x;
      if (dx * dx + dy * dy <= r2) put(row[x], colour);
    }
  }
}

void Layer::stamp_ring(Point c, double radius, std::uint32_t colour, const Rect& clip) {
  // Only the ring's bounding box is visited.
  const int reach = static_cast<int>(std::ceil(radius + 2));
  const Rect box = clip_to({c.x - reach, c.y - reach, c.x + reach + 1, c.y + reach + 1}, clip, width_, height_);
  for (int y = box.y0; y < box.y1; ++y) {
    const double dy = y - c.y;
    std::uint32_t* row = pixels_.data() + std::size_t(y) * width_;
    for (int x = box.x0; x < box.x1; ++x) {
      const double dx = x - c.x;
      if (std::abs(std::sqrt(dx * dx + dy * dy) - radius) <= 2.0) put(row[x], colour);
    }
  }
}

void Layer::copy_from(const Layer& other, const Rect& area) {
  const Rect r = clip_to(area, bounds(), width_, height_);
  for (int y = r.y0; y < r.y1; ++y) {
    const std::size_t offset = std::size_t(y) * width_;
    std::copy(other.pixels_.begin() + offset + r.x0, other.pixels_.begin() + offset + r.x1,
              pixels_.begin() + offset + r.x0);
  }
}

}  // namespace telvo::presentation::annotate
