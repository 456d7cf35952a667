#include "capture/linux/x11_monitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace telvo::capture::x11 {

namespace {

// Monitors are listed from XRandR 1.5 on.
bool has_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

ScreenRect primary_monitor(_XDisplay* display, unsigned long root, std::uint64_t root_width,
                           std::uint64_t root_height) {
  const ScreenRect whole{0, 0, root_width, root_height};
  if (!has_monitors(display)) return whole;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors == nullptr) return whole;
  ScreenRect chosen = whole;
  if (count >= 2) {
    const XRRMonitorInfo* pick = &monitors[0];
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) {
        pick = &monitors[i];
        break;
      }
    }
    // Clipped to the screen; a monitor off the screen leaves the whole root.
    const std::int64_t x0 = std::max<std::int64_t>(pick->x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(pick->y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{pick->x} + pick->width, root_width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{pick->y} + pick->height, root_height);
    if (x1 > x0 && y1 > y0) {
      chosen = ScreenRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<std::uint64_t>(x1 - x0),
                          static_cast<std::uint64_t>(y1 - y0)};
    }
  }
  XRRFreeMonitors(monitors);
  return chosen;
}

}  // namespace telvo::capture::x11
