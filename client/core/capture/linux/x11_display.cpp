#include "capture/linux/x11_display.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <X11/Xlib.h>
// XESetWireToError: the per-connection hook for errors. Last, since it
// defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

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

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
// X error codes are one byte; 0 is no error.
constexpr int kErrorCodes = 256;

// Each trapped connection carries our hook for every error code, in front of
// the one it had; errors outside our traps go on to that one (Xlib's default
// passes them to the process-wide handler). Never destroyed, for the same
// reason.
std::mutex& hooks_mutex = *new std::mutex;
auto& previous_hooks = *new std::map<Display*, std::array<WireToError, kErrorCodes>>;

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
  {
    std::lock_guard lock(io_mutex);
    our_displays.erase(display);
    lost_displays.erase(display);
  }
  std::lock_guard lock(hooks_mutex);
  previous_hooks.erase(display);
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
std::atomic<Display*> trapped_display{nullptr};
std::atomic<int> trapped_code{0};

Bool record_error(Display* display, XErrorEvent* event, xError* wire) {
  if (display == trapped_display.load()) {
    int none = 0;
    trapped_code.compare_exchange_strong(none, event->error_code);
    return False;  // handled: the process-wide handler never sees it
  }
  WireToError previous = nullptr;
  {
    std::lock_guard lock(hooks_mutex);
    if (auto it = previous_hooks.find(display); it != previous_hooks.end()) previous = it->second[event->error_code];
  }
  return previous != nullptr ? previous(display, event, wire) : True;
}

// Puts our hook in front of every error code of `display`. A hook found in
// place that is not ours (a connection new at this address, or an extension
// that set its own since) becomes the one ours passes errors on to.
void hook_errors(Display* display) {
  std::array<WireToError, kErrorCodes> found{};
  for (int code = 1; code < kErrorCodes; ++code) found[code] = XESetWireToError(display, code, record_error);
  std::lock_guard lock(hooks_mutex);
  auto& previous = previous_hooks[display];
  for (int code = 1; code < kErrorCodes; ++code) {
    if (found[code] != record_error) previous[code] = found[code];
  }
}

}  // namespace

// The trap works on the connection's own error hooks and never on the
// process-wide handler: a toolkit swaps that handler in and out around its
// own traps on its thread, and a trap of ours set or ended in between (from
// a capture thread) would put the wrong handler back under it.
ErrorTrap::ErrorTrap(_XDisplay* display) : display_(display) {
  trap_mutex.lock();
  hook_errors(display_);
  // Errors of earlier requests belong to whoever sent them.
  XSync(display_, False);
  trapped_code = 0;
  trapped_display = display_;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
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
