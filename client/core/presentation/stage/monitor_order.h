// The order of the monitor list.
#pragma once

#include <vector>

#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

// Sorts the primary first, then by x, then by y, keeping the order of equal
// ones, and numbers them.
void order_monitors(std::vector<MonitorInfo>& monitors);

// The monitor nearest to the point (distance to its rectangle, 0 inside;
// the first of equals); null for an empty list.
const MonitorInfo* nearest_monitor(const std::vector<MonitorInfo>& monitors, std::int32_t x, std::int32_t y);

// The part of `a` inside `b`; a zero-sized rectangle at a's corner when
// they do not meet.
StageRect intersect(const StageRect& a, const StageRect& b);

}  // namespace telvo::presentation::stage
