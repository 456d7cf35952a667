#include "presentation/stage/monitor_order.h"

#include <algorithm>

namespace telvo::presentation::stage {

void order_monitors(std::vector<MonitorInfo>& monitors) {
  std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorInfo& a, const MonitorInfo& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].index = i;
}

namespace {

std::int64_t axis_distance(std::int64_t p, std::int64_t start, std::int64_t size) {
  if (p < start) return start - p;
  if (p >= start + size) return p - (start + size) + 1;
  return 0;
}

}  // namespace

const MonitorInfo* nearest_monitor(const std::vector<MonitorInfo>& monitors, std::int32_t x, std::int32_t y) {
  const MonitorInfo* best = nullptr;
  std::int64_t best_distance = 0;
  for (const MonitorInfo& m : monitors) {
    const std::int64_t dx = axis_distance(x, m.x, m.width), dy = axis_distance(y, m.y, m.height);
    const std::int64_t d = dx * dx + dy * dy;
    if (best == nullptr || d < best_distance) {
      best = &m;
      best_distance = d;
    }
  }
  return best;
}

StageRect intersect(const StageRect& a, const StageRect& b) {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x), y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return {a.x, a.y, 0, 0};
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

}  // namespace telvo::presentation::stage
