/*
 * Computes window and view rectangles in whole pixels from sizes given at scale 1, with no state
 * of its own. Each layout function multiplies or divides by the scale, rounds, and then fits the
 * result to the screen, work area or window. Positions are summed in 64 bits before being
 * narrowed.
 */
#include "client_cli/presentation_ui/window_layout.h"


#include <algorithm>
#include <cmath>
#include <limits>

namespace telvo::presentation_ui {
namespace {

// The negated test also turns NaN into 0. Both limits are needed because converting a double
// outside the target's range is undefined.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint32_t rounded(double n, double scale) { return saturate_u32(std::round(n * scale)); }

}  // namespace

// Cuts toward zero, so 12 at scale 1.3 gives 15. NaN needs its own test because clamp would let it
// through.
std::int32_t truncate_scaled(double n, double scale) {
  const double v = std::trunc(n * scale);
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

PresenterPlacement presenter_placement(const StageRect& screen, const StageRect& work, double toolbar_scale,
                                       double panel_scale) {
  const std::int64_t cx = screen.x + static_cast<std::int64_t>(screen.width) / 2;
  PresenterPlacement p;
  p.toolbar_x = static_cast<std::int32_t>(cx - 160);
  p.toolbar_y = screen.y;
  p.toolbar_view_width = 4000;
  p.toolbar_view_height = static_cast<std::uint32_t>(std::max(1, truncate_scaled(64, toolbar_scale)));

  const std::int64_t m = truncate_scaled(12, panel_scale);
  const std::int64_t pw = truncate_scaled(380, panel_scale);
  // Starts from the lower of the two tops, so a system panel above the work area is cleared: with
  // work.y at 30 the result is 30 + 64 + 12 = 106.
  const std::int64_t py = std::max<std::int64_t>(screen.y, work.y) + truncate_scaled(64, panel_scale) + m;
  const std::int64_t ph = std::max<std::int64_t>(static_cast<std::int64_t>(work.y) + work.height - m - py, 240);
  const std::int64_t px = static_cast<std::int64_t>(work.x) + work.width - pw - m;
  p.panel = {static_cast<std::int32_t>(px), static_cast<std::int32_t>(py),
             static_cast<std::uint32_t>(std::max<std::int64_t>(pw, 0)), static_cast<std::uint32_t>(ph)};
  return p;
}

ToolbarFrame toolbar_frame(double width_setting, bool expanded, double scale, const StageRect& monitor) {
  ToolbarFrame f;
  // f.width stays uncut, so the view can be wider than the window showing it.
  f.width = saturate_u32(std::ceil(width_setting * scale));
  f.height = rounded(expanded ? 64 : 34, scale);
  const std::uint32_t w = std::min(f.width, monitor.width);
  // w is at most the monitor's width, so the unsigned subtraction cannot wrap.
  f.window = {static_cast<std::int32_t>(monitor.x + static_cast<std::int64_t>(monitor.width - w) / 2), monitor.y, w,
              f.height};
  return f;
}

WindowSize attendee_window_size(const StageRect& work, double scale) {
  WindowSize size{1280, 760};
  // An unknown work area or a scale that is zero, negative or NaN gives the default size and
  // avoids the division.
  if (work.width == 0 || work.height == 0 || !(scale > 0)) return size;
  size.width = std::clamp(saturate_u32(std::floor(work.width / scale)), 1u, size.width);
  size.height = std::clamp(saturate_u32(std::floor(work.height / scale)), 1u, size.height);
  return size;
}

AttendeeLayout attendee_layout(std::uint32_t W, std::uint32_t H, double scale, double width_setting) {
  AttendeeLayout l;
  l.strip = rounded(60, scale);
  // Half the window is the limit, so a narrow window is not covered by the panel.
  l.panel_width = std::min(rounded(360, scale), W / 2);
  l.toolbar_width = std::min(saturate_u32(std::ceil(width_setting * scale)), W);
  l.toolbar = {static_cast<std::int32_t>((W - l.toolbar_width) / 2), 0, std::max(l.toolbar_width, 1u),
               std::max(l.strip, 1u)};
  const std::int64_t margin = truncate_scaled(10, scale);
  // In a window shorter than the strip and both margins the height ends at 1, not below zero.
  const std::int64_t height = std::max<std::int64_t>(
      std::max<std::int64_t>(static_cast<std::int64_t>(H) - l.strip - 2 * margin, 0), 1);
  l.panel = {static_cast<std::int32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(W) - l.panel_width, 0) -
                                       margin),
             static_cast<std::int32_t>(l.strip + margin), std::max(l.panel_width, 1u),
             static_cast<std::uint32_t>(height)};
  return l;
}

}  // namespace telvo::presentation_ui
