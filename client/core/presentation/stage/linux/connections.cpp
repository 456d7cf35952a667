// The registry of this process's X connections: each keeps the id range
// that the server gave it at the connection's set-up, which Xlib keeps in
// its display record.
#include <algorithm>
#include <mutex>
#include <vector>

#include "presentation/stage/stage.h"

// Last: it defines the macros min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace telvo::presentation::stage {

namespace {

struct Connection {
  Display* display = nullptr;
  XID base = 0;
  XID mask = 0;
  bool excluded = false;
};

std::mutex connections_mutex;
std::vector<Connection> connections;

template <class Pick>
bool made_by(WindowId window, Pick pick) {
  if (window == 0) return false;
  std::lock_guard lock(connections_mutex);
  return std::any_of(connections.begin(), connections.end(), [&](const Connection& c) {
    return pick(c) && (window & ~c.mask) == c.base;
  });
}

}  // namespace

void register_connection(_XDisplay* display, bool excluded_from_capture) {
  if (display == nullptr) return;
  std::lock_guard lock(connections_mutex);
  std::erase_if(connections, [&](const Connection& c) { return c.display == display; });
  connections.push_back({display, display->resource_base, display->resource_mask, excluded_from_capture});
}

void forget_connection(_XDisplay* display) {
  std::lock_guard lock(connections_mutex);
  std::erase_if(connections, [&](const Connection& c) { return c.display == display; });
}

bool window_of_this_process(WindowId window) {
  return made_by(window, [](const Connection&) { return true; });
}

bool window_of_excluded_connection(WindowId window) {
  return made_by(window, [](const Connection& c) { return c.excluded; });
}

}  // namespace telvo::presentation::stage
