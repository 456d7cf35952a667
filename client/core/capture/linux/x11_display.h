// An owned connection to an X display, and a scoped trap for X protocol
// errors (Xlib's default handler ends the process).
//
// Xlib is included only by the .cpp files of this folder; this header
// forward-declares its Display.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "capture/capture_error.h"

struct _XDisplay;

namespace telvo::capture::x11 {

struct CloseDisplay {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, CloseDisplay>;

// Opens the display named by DISPLAY (or `name` when not empty). Failure is
// X11Native "XOpenDisplay". A connection opened here survives the loss of
// the X server (Xlib's default would end the process): its requests then
// fail, and connection_lost() tells.
std::expected<DisplayPtr, CaptureError> open_display(const std::string& name = {});

// Whether the X server of a connection from open_display (or one given to
// guard_display) has gone away.
bool connection_lost(_XDisplay* display);

// Puts a connection that another library opened and owns (the toolkit's)
// under the same guard: losing its server marks it lost instead of ending
// the process. The owner still closes it.
void guard_display(_XDisplay* display);

// While alive, X errors caused by requests on `display` are recorded here
// instead of going to the process-wide handler, which a trap never changes
// (a toolkit's own traps on another thread stay as they are). One trap at a
// time in the process (others wait), so keep them short.
class ErrorTrap {
public:
  explicit ErrorTrap(_XDisplay* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer every request sent so far; then the X
  // error code of the first error seen since the trap was set, 0 for none.
  int sync();
  // The description of that error, e.g. "BadMatch (invalid parameter
  // attributes)".
  std::string text() const;

private:
  _XDisplay* display_;
};

}  // namespace telvo::capture::x11
