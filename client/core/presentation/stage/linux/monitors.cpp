// The monitor list from XRandR's monitors (device names from their first
// output, else the monitor's own name) and the work area near a point.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "presentation/stage/linux/helper_display.h"
#include "presentation/stage/monitor_order.h"
#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

namespace {

std::string atom_name(Display* d, Atom atom) {
  if (atom == 0) return {};
  char* name = XGetAtomName(d, atom);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

std::string output_name(Display* d, XRRScreenResources* resources, RROutput output) {
  if (resources == nullptr) return {};
  XRROutputInfo* info = XRRGetOutputInfo(d, resources, output);
  if (info == nullptr) return {};
  std::string out(info->name, static_cast<std::size_t>(std::max(info->nameLen, 0)));
  XRRFreeOutputInfo(info);
  return out;
}

std::vector<MonitorInfo> read_monitors(Display* d) {
  std::vector<MonitorInfo> out;
  const Window root = DefaultRootWindow(d);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool randr = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
                     (major > 1 || minor >= 5);
  int count = 0;
  XRRMonitorInfo* monitors = randr ? XRRGetMonitors(d, root, True, &count) : nullptr;
  if (monitors == nullptr || count == 0) {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    // Without monitors the screen is one.
    Screen* screen = DefaultScreenOfDisplay(d);
    out.push_back({"", 0, 0, 0, static_cast<std::uint32_t>(std::max(WidthOfScreen(screen), 0)),
                   static_cast<std::uint32_t>(std::max(HeightOfScreen(screen), 0)), true});
    return out;
  }
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    std::string name = m.noutput > 0 ? output_name(d, resources, m.outputs[0]) : std::string();
    if (name.empty()) name = atom_name(d, m.name);
    out.push_back({std::move(name), 0, m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                   static_cast<std::uint32_t>(std::max(m.height, 0)), m.primary != 0});
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XRRFreeMonitors(monitors);
  return out;
}

}  // namespace

std::vector<MonitorInfo> list_monitors() {
  x11::HelperDisplay d;
  if (!d) return {};
  auto monitors = read_monitors(d.get());
  order_monitors(monitors);
  return monitors;
}

StageRect monitor_rect_at(std::int32_t x, std::int32_t y) {
  x11::HelperDisplay d;
  if (!d) return {};
  const auto monitors = read_monitors(d.get());
  const MonitorInfo* m = nearest_monitor(monitors, x, y);
  if (m == nullptr) return {};
  const StageRect whole{m->x, m->y, m->width, m->height};
  // _NET_WORKAREA holds x, y, width, height for each desktop.
  const Window root = DefaultRootWindow(d.get());
  const auto area = x11::long_property(d.get(), root, "_NET_WORKAREA");
  if (!area || area->size() < 4) return whole;
  std::size_t desktop = 0;
  if (auto current = x11::long_property(d.get(), root, "_NET_CURRENT_DESKTOP"); current && !current->empty()) {
    desktop = static_cast<std::size_t>(std::max<long>((*current)[0], 0));
  }
  if (4 * desktop + 4 > area->size()) desktop = 0;
  const long* w = area->data() + 4 * desktop;
  const StageRect work{static_cast<std::int32_t>(w[0]), static_cast<std::int32_t>(w[1]),
                       static_cast<std::uint32_t>(std::max<long>(w[2], 0)),
                       static_cast<std::uint32_t>(std::max<long>(w[3], 0))};
  return intersect(whole, work);
}

}  // namespace telvo::presentation::stage
