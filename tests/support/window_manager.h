// A window manager for tests on an X server, and what tests read of the
// stacking it manages: openbox started on a display and waited for until
// it announces itself, the root's children in stacking order, and the child
// of the root that holds a window (its frame under a window manager).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

typedef struct _XDisplay Display;

namespace telvo::testing {

class PrivateOpenbox {
public:
  // Starts openbox on `display` and waits until it has set the root's
  // _NET_SUPPORTING_WM_CHECK; ready() tells whether it did.
  explicit PrivateOpenbox(const std::string& display);
  bool ready() const { return ready_; }

private:
  std::optional<ChildProcess> process_;
  bool ready_ = false;
};

// The children of the root, bottom of the stack first.
std::vector<unsigned long> root_stack(Display* display);
// The child of the root that holds `window`: the window itself, or the
// window manager's frame around it; 0 when it cannot be read.
unsigned long root_child_of(Display* display, unsigned long window);

}  // namespace telvo::testing
