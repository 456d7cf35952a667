#include "input/linux/xtest_injector.h"

#include "capture/linux/x11_display.h"
#include "capture/linux/x11_monitor.h"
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

constexpr const char* kConnectionLost = "X display connection lost";

// A guarded connection to `display_name` (DISPLAY when empty) with XTEST.
std::expected<capture::x11::DisplayPtr, InputError> open_xtest(const std::string& display_name) {
  const char* name = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
  const std::string shown = name ? name : "";
  auto opened = capture::x11::open_display(display_name);
  if (!opened) return std::unexpected(InputError::platform("Cannot open X display \"" + shown + "\""));
  auto display = std::move(*opened);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return std::unexpected(InputError::platform("X display \"" + shown + "\" has no XTEST extension"));
  }
  // Our fake events must not be held back by another client's grab.
  XTestGrabControl(display.get(), True);
  return display;
}

}  // namespace

std::expected<std::unique_ptr<XTestInjector>, InputError> XTestInjector::open(const std::string& display_name) {
  auto display = open_xtest(display_name);
  if (!display) return std::unexpected(display.error());
  return std::unique_ptr<XTestInjector>(new XTestInjector(std::move(*display), display_name));
}

XTestInjector::~XTestInjector() = default;

InjectResult XTestInjector::connected() {
  if (display_ && !capture::x11::connection_lost(display_.get())) return {};
  display_.reset();
  auto display = open_xtest(name_);
  if (!display) return std::unexpected(InputError::platform(kConnectionLost));
  display_ = std::move(*display);
  return {};
}

void XTestInjector::set_display_size(std::uint64_t width, std::uint64_t height) {
  width_ = width;
  height_ = height;
}

InjectResult XTestInjector::inject(const InputEvent& event) {
  auto records = windows_input_records(event);
  if (!records) return std::unexpected(records.error());
  if (auto ready = connected(); !ready) return ready;
  // Set before the first request: errors of requests sent earlier would go
  // to Xlib's default handler, which ends the process.
  capture::x11::ErrorTrap trap(display_.get());
  for (const auto& record : *records) {
    if (auto r = replay(record); !r) return r;
  }
  const int code = trap.sync();
  if (capture::x11::connection_lost(display_.get())) return std::unexpected(InputError::platform(kConnectionLost));
  if (code != 0) return std::unexpected(InputError::platform("X refused the input event: " + trap.text()));
  return {};
}

InjectResult XTestInjector::button(unsigned x_button, bool pressed) {
  XTestFakeButtonEvent(display_.get(), x_button, pressed ? True : False, CurrentTime);
  return {};
}

InjectResult XTestInjector::key(unsigned keycode, bool pressed) {
  XTestFakeKeyEvent(display_.get(), keycode, pressed ? True : False, CurrentTime);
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
    XTestFakeButtonEvent(display_.get(), x_button, True, CurrentTime);
    XTestFakeButtonEvent(display_.get(), x_button, False, CurrentTime);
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
    const KeyCode keycode = keysym ? XKeysymToKeycode(display_.get(), keysym) : 0;
    if (keycode == 0) {
      return std::unexpected(InputError::platform("No X key for virtual key " + std::to_string(record.virtual_key)));
    }
    return key(keycode, pressed);
  }

  if (record.flags & kMouseWheel) return wheel(vertical_wheel_, record.mouse_data, 4, 5);
  if (record.flags & kMouseHWheel) return wheel(horizontal_wheel_, record.mouse_data, 7, 6);
  if (record.flags & kMouseAbsolute) {
    Display* display = display_.get();
    const int screen = DefaultScreen(display);
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, RootWindow(display, screen), &root, &x, &y, &width, &height, &border, &depth);
    // Positions refer to the captured picture: the primary monitor.
    const auto area = capture::x11::primary_monitor(display, RootWindow(display, screen), width, height);
    XTestFakeMotionEvent(display, screen, area.x + scale(record.dx, static_cast<unsigned>(area.width)),
                         area.y + scale(record.dy, static_cast<unsigned>(area.height)), CurrentTime);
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
