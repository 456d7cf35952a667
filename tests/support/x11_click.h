// A left click at a screen position, made through XTest on a test's own X
// connection; it returns once the server has taken both button events.
// Callers link XTest.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace telvo::testing {

inline void click_at(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

}  // namespace telvo::testing
