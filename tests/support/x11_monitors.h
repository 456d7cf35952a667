// Monitor layouts for tests on an X server: monitors (RandR 1.5) added to
// the root window's layout, which last as long as the connection that
// added them.
#pragma once

#include <vector>

typedef struct _XDisplay Display;

namespace telvo::testing {

// One monitor of a layout set on the root window.
struct MonitorSpec {
  const char* name;
  int x, y, width, height;
  bool primary;
  // The output (an RROutput) the monitor shows, which names it in the
  // server's own lists; 0 for a monitor that only the layout knows.
  unsigned long output = 0;
};

// Adds these monitors to the layout of `display`'s root window and waits
// until the server has them; false when one could not be made.
bool add_monitors(Display* display, const std::vector<MonitorSpec>& monitors);

}  // namespace telvo::testing
