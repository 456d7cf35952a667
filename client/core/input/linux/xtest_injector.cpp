#include "input/linux/xtest_injector.h"

#include "capture/linux/x11_display.h"
#include "input/linux/x_keys.h"
#include "input/windows_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

namespace telvo::input {
namespace {

// 0..65535 onto 0..size-1, rounded to the nearest pixel.
int scale(std::int32_t absolute, unsigned size) {
  if (size == 0) return 0;
  return static_cast<int>((static_cast<std::int64_t>(absolute) * (size - 1) + 32767) / 65535);
}

}  // namespace

std::expected<std::unique_ptr<XTestInjector>, InputError> XTestInjector::open(const std::string& display_name) {
  const char* name = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
  const std::string shown = name ? name : "";
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return std::unexpected(InputError::platform("Cannot open X display \"" + shown + "\""));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(InputError::platform("X display \"" + shown + "\" has no XTEST extension"));
  }
  // Our fake events must not be held back by another client's grab.
  XTestGrabControl(display, True);
  return std::unique_ptr<XTestInjector>(new XTestInjector(display));
}

XTestInjector::~XTestInjector() { XCloseDisplay(display_); }

void XTestInjector::set_display_size(std::uint64_t width, std::uint64_t height) {
  width_ = width;
  height_ = height;
}

InjectResult XTestInjector::inject(const InputEvent& event) {
  auto records = windows_input_records(event);
  if (!records) return std::unexpected(records.error());
  // Set before the first request: errors of requests sent earlier would go
  // to Xlib's default handler, which ends the process.
  capture::x11::ErrorTrap trap(display_);
  for (const auto& record : *records) {
    if (auto r = replay(record); !r) return r;
  }
  if (trap.sync() != 0) return std::unexpected(InputError::platform("X refused the input event: " + trap.text()));
  return {};
}

InjectResult XTestInjector::button(unsigned x_button, bool pressed) {
  XTestFakeButtonEvent(display_, x_button, pressed ? True : False, CurrentTime);
  return {};
}

InjectResult XTestInjector::key(unsigned keycode, bool pressed) {
  XTestFakeKeyEvent(display_, keycode, pressed ? True : False, CurrentTime);
  return {};
}

InjectResult XTestInjector::wheel(std::int64_t& accumulator, std::int32_t amount, unsigned positive_button,
                                  unsigned negative_button) {
  // Precise deltas below one notch add up until they make a whole click.
  accumulator += amount;
  std::int64_t clicks = accumulator / kWheelDelta;
  accumulator -= clicks * kWheelDelta;
  if (clicks > kMaxWheelClicks) clicks = kMaxWheelClicks;
  if (clicks < -kMaxWheelClicks) clicks = -kMaxWheelClicks;
  const unsigned x_button = clicks > 0 ? positive_button : negative_button;
  for (std::int64_t i = 0; i < (clicks > 0 ? clicks : -clicks); ++i) {
    XTestFakeButtonEvent(display_, x_button, True, CurrentTime);
    XTestFakeButtonEvent(display_, x_button, False, CurrentTime);
  }
  return {};
}

InjectResult XTestInjector::replay(const WindowsInputRecord& record) {
  if (record.type == WindowsInputRecord::Type::Keyboard) {
    const bool pressed = (record.flags & kKeyUp) == 0;
    if (record.flags & kKeyScanCode) {
      const ScanCode scan{record.scan_code, (record.flags & kKeyExtended) ? ScanFlag::Extended : ScanFlag::Plain};
      auto code = scan_code_to_evdev(scan);
      if (!code) return std::unexpected(InputError::platform("No X key for scan code " + std::to_string(scan.code)));
      return key(*code + kEvdevToXKeycode, pressed);
    }
    const unsigned long keysym = virtual_key_to_keysym(record.virtual_key);
    const KeyCode keycode = keysym ? XKeysymToKeycode(display_, keysym) : 0;
    if (keycode == 0) {
      return std::unexpected(InputError::platform("No X key for virtual key " + std::to_string(record.virtual_key)));
    }
    return key(keycode, pressed);
  }

  if (record.flags & kMouseWheel) return wheel(vertical_wheel_, record.mouse_data, 4, 5);
  if (record.flags & kMouseHWheel) return wheel(horizontal_wheel_, record.mouse_data, 7, 6);
  if (record.flags & kMouseAbsolute) {
    const int screen = DefaultScreen(display_);
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, RootWindow(display_, screen), &root, &x, &y, &width, &height, &border, &depth);
    XTestFakeMotionEvent(display_, screen, scale(record.dx, width), scale(record.dy, height), CurrentTime);
  }
  if (record.flags & kMouseLeftDown) button(Button1, true);
  if (record.flags & kMouseLeftUp) button(Button1, false);
  if (record.flags & kMouseRightDown) button(Button3, true);
  if (record.flags & kMouseRightUp) button(Button3, false);
  if (record.flags & kMouseMiddleDown) button(Button2, true);
  if (record.flags & kMouseMiddleUp) button(Button2, false);
  return {};
}

}  // namespace telvo::input
