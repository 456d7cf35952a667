/*
 * Starts a window manager on a test's display and reads the X window tree back. The constructor
 * polls over a connection of its own, closed before it returns; the two tree readers use the
 * caller's connection and keep nothing between calls. A display that cannot be opened leaves the
 * object not ready, with no process started.
 */
#include "support/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/test_support.h"

namespace telvo::testing {

PrivateOpenbox::PrivateOpenbox(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  ChildOptions options;
  options.environment = {"DISPLAY=" + display};
  process_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, options);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  // An unset property leaves count at 0, so polling goes on; after the default 30 seconds ready_
  // ends up false.
  ready_ = wait_until([&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return count == 1;
  });
  XCloseDisplay(d);
}

std::vector<unsigned long> root_stack(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return {};
  std::vector<unsigned long> out(children, children + count);
  if (children != nullptr) XFree(children);
  return out;
}

unsigned long root_child_of(Display* d, unsigned long w) {
  // Climbs from client to frame and returns the last window below the root; the root itself has
  // parent 0, so it gives 0.
  for (int depth = 0; depth < 16 && w != 0; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

}  // namespace telvo::testing
