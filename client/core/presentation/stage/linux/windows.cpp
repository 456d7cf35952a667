// Window helpers for the presentation's own windows: through the window
// manager's EWMH protocol, and the two that have nothing to do on X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "capture/linux/x11_display.h"
#include "presentation/stage/linux/helper_display.h"
#include "presentation/stage/stage.h"

namespace telvo::presentation::stage {

namespace {

constexpr long kStateAdd = 1;
// The sender is a pager or taskbar-like tool acting for the user.
constexpr long kSourcePager = 2;

std::mutex stacking_mutex;
std::vector<WindowId> topmost_windows;  // in the order they were made topmost
std::vector<WindowId> overlay_windows;

std::vector<WindowId> copy_of(const std::vector<WindowId>& list) {
  std::lock_guard lock(stacking_mutex);
  return list;
}

void add_once(std::vector<WindowId>& list, WindowId window) {
  std::lock_guard lock(stacking_mutex);
  if (std::find(list.begin(), list.end(), window) == list.end()) list.push_back(window);
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes{};
  capture::x11::ErrorTrap trap(d);
  const bool read = XGetWindowAttributes(d, w, &attributes) != 0;
  return trap.sync() == 0 && read && attributes.map_state == IsViewable;
}

// The child of the root that holds `w`: `w` itself, or the window
// manager's frame around it. 0 when it cannot be read.
Window root_child(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  for (int depth = 0; depth < 16 && w != 0; ++depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    capture::x11::ErrorTrap trap(d);
    const bool read = XQueryTree(d, w, &r, &parent, &children, &count) != 0;
    if (children != nullptr) XFree(children);
    if (trap.sync() != 0 || !read) return 0;
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// The overlay's shown windows above the lowest shown topmost window go
// directly under it. Each one placed under the same sibling lands above
// the ones placed before, so going up the stack keeps their order.
void restack_overlay(Display* d) {
  const auto top = copy_of(topmost_windows);
  const auto overlay = copy_of(overlay_windows);
  if (top.empty() || overlay.empty()) return;
  Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &count) == 0) return;
  const std::vector<Window> stack(children, children + count);  // bottom first
  if (children != nullptr) XFree(children);
  std::size_t lowest = stack.size();
  for (WindowId t : top) {
    if (!viewable(d, t)) continue;
    const Window holder = root_child(d, t);
    const auto at = std::find(stack.begin(), stack.end(), holder);
    if (at != stack.end()) lowest = std::min(lowest, static_cast<std::size_t>(at - stack.begin()));
  }
  if (lowest == stack.size()) return;
  capture::x11::ErrorTrap trap(d);
  for (std::size_t i = lowest + 1; i < stack.size(); ++i) {
    if (std::find(overlay.begin(), overlay.end(), stack[i]) == overlay.end()) continue;
    XWindowChanges changes{};
    changes.sibling = stack[lowest];
    changes.stack_mode = Below;
    XConfigureWindow(d, stack[i], CWSibling | CWStackMode, &changes);
  }
  trap.sync();
}

}  // namespace

void register_overlay_window(WindowId window) {
  if (window != 0) add_once(overlay_windows, window);
}

void stack_overlay_below_topmost() {
  x11::HelperDisplay d;
  if (d) restack_overlay(d.get());
}

void forget_window(WindowId window) {
  include_in_capture(window);
  std::lock_guard lock(stacking_mutex);
  std::erase(topmost_windows, window);
  std::erase(overlay_windows, window);
}

void make_topmost(WindowId window) {
  x11::HelperDisplay d;
  if (!d || window == 0) return;
  add_once(topmost_windows, window);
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
  {
    capture::x11::ErrorTrap trap(display);
    x11::send_root_message(display, window, "_NET_WM_STATE", kStateAdd, static_cast<long>(above), 0, kSourcePager);
    trap.sync();
  }
  restack_overlay(display);
}

void clip_children(WindowId) {}
void round_corners(WindowId) {}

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
