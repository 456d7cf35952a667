#include "capture/linux/x11_display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace telvo::capture::x11 {

void CloseDisplay::operator()(_XDisplay* display) const {
  if (display != nullptr) XCloseDisplay(display);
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
  return DisplayPtr(display);
}

namespace {

std::mutex trap_mutex;  // held for the lifetime of a trap
Display* trapped_display = nullptr;
int trapped_code = 0;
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
  previous_handler = XSetErrorHandler(record_error);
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
