// The connection that the window helpers, the monitor list and painting use:
// one per process for the display named by DISPLAY, opened on first use and
// again when DISPLAY names another display or the server went away. Callers
// hold the lock while they use it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace telvo::presentation::stage::x11 {

class HelperDisplay {
public:
  // The lock is taken; get() is null when no display can be opened.
  HelperDisplay();
  _XDisplay* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

private:
  std::unique_lock<std::mutex> lock_;
  _XDisplay* display_ = nullptr;
};

// A 32-bit property (CARDINAL, WINDOW, ATOM) of `window`: its values, or
// none when it is missing.
std::optional<std::vector<long>> long_property(_XDisplay* display, unsigned long window, const char* name);

// Sends an EWMH client message about `window` to the root window.
void send_root_message(_XDisplay* display, unsigned long window, const char* type, long d0, long d1 = 0,
                       long d2 = 0, long d3 = 0);

}  // namespace telvo::presentation::stage::x11
