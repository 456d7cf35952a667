#include "capture/linux/x11_display.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace telvo::capture::x11 {

namespace {

// Connections of open_display, and those whose server went away. Xlib's
// I/O error handler is process-wide; ours passes other connections on to the
// handler it replaced. Never destroyed: a connection held by a static of
// another file is closed at exit, after this file's statics would be gone.
std::mutex& io_mutex = *new std::mutex;
std::set<Display*>& our_displays = *new std::set<Display*>;
std::set<Display*>& lost_displays = *new std::set<Display*>;
XIOErrorHandler previous_io_handler = nullptr;
std::once_flag io_handler_once;

int on_io_error(Display* display) {
  {
    std::lock_guard lock(io_mutex);
    if (our_displays.contains(display)) {
      lost_displays.insert(display);
      return 0;
    }
  }
  return previous_io_handler != nullptr ? previous_io_handler(display) : 0;
}

// Returning (instead of exiting) leaves the connection marked broken: later
// requests on it fail at once.
void keep_process(Display*, void*) {}

}  // namespace

void CloseDisplay::operator()(_XDisplay* display) const {
  if (display == nullptr) return;
  bool lost = false;
  {
    std::lock_guard lock(io_mutex);
    lost = lost_displays.contains(display);
  }
  if (lost) {
    // XCloseDisplay on a connection that met its I/O error can wait forever
    // on Xlib's internal locks (with XInitThreads in effect). Only its socket
    // is closed; the client-side structure, a few kilobytes, is kept for the
    // rest of the process.
    close(ConnectionNumber(display));
  } else {
    XCloseDisplay(display);
  }
  std::lock_guard lock(io_mutex);
  our_displays.erase(display);
  lost_displays.erase(display);
}

bool connection_lost(_XDisplay* display) {
  std::lock_guard lock(io_mutex);
  return lost_displays.contains(display);
}

namespace {

// Ours becomes the process-wide handler again if a library replaced it (a
// toolkit installs its own when it opens its display); the one it replaced
// keeps serving the connections that are not ours.
void install_io_handler() {
  std::call_once(io_handler_once, [] { previous_io_handler = XSetIOErrorHandler(on_io_error); });
  const XIOErrorHandler current = XSetIOErrorHandler(on_io_error);
  if (current != on_io_error) previous_io_handler = current;
}

}  // namespace

void guard_display(_XDisplay* display) {
  if (display == nullptr) return;
  install_io_handler();
  XSetIOErrorExitHandler(display, keep_process, nullptr);
  std::lock_guard lock(io_mutex);
  our_displays.insert(display);
}

std::expected<DisplayPtr, CaptureError> open_display(const std::string& name) {
  const char* chosen = name.empty() ? std::getenv("DISPLAY") : name.c_str();
  if (chosen == nullptr || *chosen == '\0') {
    return std::unexpected(CaptureError::x11_native("XOpenDisplay", "DISPLAY is not set"));
  }
  Display* display = XOpenDisplay(chosen);
  if (display == nullptr) {
    return std::unexpected(
        CaptureError::x11_native("XOpenDisplay", std::string("cannot open display ") + chosen));
  }
  install_io_handler();
  XSetIOErrorExitHandler(display, keep_process, nullptr);
  {
    std::lock_guard lock(io_mutex);
    our_displays.insert(display);
  }
  return DisplayPtr(display);
}

namespace {

std::mutex trap_mutex;  // held for the lifetime of a trap
Display* trapped_display = nullptr;
int trapped_code = 0;
// The handler in force outside traps; never record_error itself.
int (*previous_handler)(Display*, XErrorEvent*) = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  if (display != trapped_display) {
    // Another connection's error: not ours to swallow.
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
  }
  if (trapped_code == 0) trapped_code = event->error_code;
  return 0;
}

}  // namespace

ErrorTrap::ErrorTrap(_XDisplay* display) : display_(display) {
  trap_mutex.lock();
  // Errors of earlier requests belong to whoever sent them.
  XSync(display_, False);
  trapped_display = display_;
  trapped_code = 0;
  // A toolkit that pushed its own trap while one of ours was set puts our
  // handler back when it pops it (GDK does), so the handler found here may
  // be ours; taken as the previous one it would call itself for every
  // error of another connection, for ever.
  auto* const found = XSetErrorHandler(record_error);
  if (found != record_error) previous_handler = found;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_handler);
  trapped_display = nullptr;
  trap_mutex.unlock();
}

int ErrorTrap::sync() {
  XSync(display_, False);
  return trapped_code;
}

std::string ErrorTrap::text() const {
  char buffer[256] = {};
  XGetErrorText(display_, trapped_code, buffer, sizeof buffer - 1);
  return buffer;
}

}  // namespace telvo::capture::x11
