// Window helpers through the window manager's EWMH protocol.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "capture/linux/x11_display.h"
#include "presentation/stage/linux/helper_display.h"
#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

namespace {

constexpr long kStateAdd = 1;
// The sender is a pager or taskbar-like tool acting for the user.
constexpr long kSourcePager = 2;

}  // namespace

void make_topmost(WindowId window) {
  x11::HelperDisplay d;
  if (!d || window == 0) return;
  Display* display = d.get();
  XWindowAttributes attributes{};
  {
    capture::x11::ErrorTrap trap(display);
    const bool read = XGetWindowAttributes(display, window, &attributes) != 0;
    if (trap.sync() != 0 || !read) return;
  }
  const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  if (attributes.map_state == IsUnmapped) {
    // A window not yet mapped states its wishes in its own property, which
    // the window manager reads when it maps the window.
    const auto states = x11::long_property(display, window, "_NET_WM_STATE").value_or(std::vector<long>{});
    for (long s : states) {
      if (static_cast<Atom>(s) == above) return;
    }
    capture::x11::ErrorTrap trap(display);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&above), 1);
    trap.sync();
    return;
  }
  capture::x11::ErrorTrap trap(display);
  x11::send_root_message(display, window, "_NET_WM_STATE", kStateAdd, static_cast<long>(above), 0, kSourcePager);
  trap.sync();
}

WindowId foreground_window() {
  x11::HelperDisplay d;
  if (!d) return 0;
  auto active = x11::long_property(d.get(), DefaultRootWindow(d.get()), "_NET_ACTIVE_WINDOW");
  if (!active || active->empty()) return 0;
  return static_cast<WindowId>((*active)[0]);
}

void bring_to_front(std::optional<WindowId> window) {
  if (!window || *window == 0) return;
  x11::HelperDisplay d;
  if (!d) return;
  capture::x11::ErrorTrap trap(d.get());
  x11::send_root_message(d.get(), *window, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime);
  trap.sync();
}

std::pair<std::int32_t, std::int32_t> cursor_position() {
  x11::HelperDisplay d;
  if (!d) return {0, 0};
  Window root_return = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d.get(), DefaultRootWindow(d.get()), &root_return, &child, &x, &y, &wx, &wy, &mask)) {
    return {0, 0};
  }
  return {x, y};
}

}  // namespace telvo::presentation::stage
