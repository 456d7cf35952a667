// The drawing overlay's picture: an ink layer of pen and highlighter strokes
// that lasts until cleared, the laser trail and click ripples that fade, and
// their composition into the layer the overlay window shows. Pixels are
// premultiplied ARGB (alpha in the top byte), rows top-down.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace telvo::presentation::annotate {

enum class DrawingTool : std::uint8_t { None = 0, Pen = 1, Highlighter = 2, Laser = 3 };

// The tool for a value the toolbar sends: capped at Laser.
DrawingTool tool_from_value(unsigned value);

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kPenColour = 0xFFE02A2A;
inline constexpr int kPenRadius = 3;
inline constexpr std::uint32_t kHighlighterColour = 0x60605600;
inline constexpr int kHighlighterRadius = 12;
inline constexpr std::size_t kMaxTrail = 120;
inline constexpr std::size_t kMaxRipples = 8;
inline constexpr auto kTrailLife = std::chrono::milliseconds(600);
inline constexpr auto kRippleLife = std::chrono::milliseconds(1100);

// The gold of the laser and the ripples at alpha `a`, premultiplied.
std::uint32_t laser_colour(std::uint32_t a);

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle holding both; an empty one adds nothing.
Rect unite(const Rect& a, const Rect& b);

// The centres a segment stamps: max(|dx|, |dy|) / 2 steps (at least 1),
// both ends included, by integer division.
std::vector<Point> segment_centres(Point from, Point to);

struct TrailPoint {
  Point at;
  Clock::time_point time;
};

struct Ripple {
  Point at;
  Clock::time_point time;
};

class Layer {
public:
  Layer(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height, 0) {}
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t at(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
  std::uint32_t* data() { return pixels_.data(); }
  const std::uint32_t* data() const { return pixels_.data(); }
  bool blank() const;
  void clear() { std::fill(pixels_.begin(), pixels_.end(), 0u); }

  // A filled disc: every pixel with dx² + dy² ≤ r², inside `clip` and the
  // layer, takes `colour` where its alpha is not below the pixel's.
  void stamp_disc(Point centre, int radius, std::uint32_t colour, const Rect& clip);
  // A ring: pixels whose distance from the centre differs from `radius` by
  // at most 2, same rule.
  void stamp_ring(Point centre, double radius, std::uint32_t colour, const Rect& clip);
  void copy_from(const Layer& other, const Rect& area);

  Rect bounds() const { return {0, 0, width_, height_}; }

private:
  int width_, height_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace telvo::presentation::annotate
