/*
 * Turns each spec into a RandR monitor on the root window, going on past one that cannot be
 * allocated, then syncs so that the server has handled the requests before the result returns.
 */
#include "support/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace telvo::testing {

bool add_monitors(Display* display, const std::vector<MonitorSpec>& monitors) {
  bool all = true;
  for (const MonitorSpec& m : monitors) {
    // Room for an output is made only when the spec names one, the same condition under which
    // outputs[0] is written.
    XRRMonitorInfo* info = XRRAllocateMonitor(display, m.output != 0 ? 1 : 0);
    if (info == nullptr) {
      all = false;
      continue;
    }
    if (m.output != 0) info->outputs[0] = m.output;
    info->name = XInternAtom(display, m.name, False);
    info->primary = m.primary ? True : False;
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    // Millimetres at 4 pixels each: 1920 pixels give 480 mm, about 102 dpi.
    info->mwidth = m.width / 4;
    info->mheight = m.height / 4;
    XRRSetMonitor(display, DefaultRootWindow(display), info);
    XRRFreeMonitors(info);
  }
  XSync(display, False);
  return all;
}

}  // namespace telvo::testing
