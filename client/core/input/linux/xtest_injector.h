// Input injection on an X server through the XTEST extension, on a
// connection of its own. Events are built as Windows input records first
// (input/windows_input.h) and replayed: absolute positions 0..65535 scale
// to the root window, buttons map to X buttons 1/3/2, wheel notches to
// buttons 4/5 (vertical) and 6/7 (horizontal), scan codes to evdev keycodes
// and virtual keys to keysyms.
//
// The connection is under the capture layer's I/O-error guard: when the X
// server goes away, injection fails with an error value ("X display
// connection lost") instead of Xlib ending the process, and later events
// open the display again once a server answers on that name.
#pragma once

#include "capture/linux/x11_display.h"
#include "input/injector.h"

#include <memory>
#include <string>

struct _XDisplay;

namespace telvo::input {

struct WindowsInputRecord;

class XTestInjector : public InputBackend {
public:
  // Opens `display_name` (DISPLAY when empty). PlatformError when the
  // display cannot be opened or lacks XTEST.
  static std::expected<std::unique_ptr<XTestInjector>, InputError> open(const std::string& display_name = {});
  ~XTestInjector() override;

  InjectResult inject(const InputEvent& event) override;
  void set_display_size(std::uint64_t width, std::uint64_t height) override;

  // At most this many wheel clicks come from one event; the rest of a huge
  // delta is dropped rather than flooding the server.
  static constexpr std::int64_t kMaxWheelClicks = 100;

private:
  XTestInjector(capture::x11::DisplayPtr display, std::string name)
      : display_(std::move(display)), name_(std::move(name)) {}
  // A connection that answers, opened again after a loss; the error says
  // why there is none.
  InjectResult connected();
  InjectResult replay(const WindowsInputRecord& record);
  InjectResult wheel(std::int64_t& accumulator, std::int32_t amount, unsigned positive_button,
                     unsigned negative_button);
  InjectResult key(unsigned keycode, bool pressed);
  InjectResult button(unsigned x_button, bool pressed);

  capture::x11::DisplayPtr display_;  // null after a loss until reopened
  std::string name_;                  // as given to open
  std::int64_t vertical_wheel_ = 0;    // wheel units not yet a whole click
  std::int64_t horizontal_wheel_ = 0;
  std::uint64_t width_ = 0, height_ = 0;  // as the session last reported
};

}  // namespace telvo::input
