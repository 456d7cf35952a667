// X display helpers of the Host tests: a known picture on the root window,
// the root window's pixels and the pointer position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

namespace telvo::lib::testing {

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

DisplayPtr open_display(const std::string& name);
// Paints a few coloured blocks on the root window so that the picture is not
// uniform.
void paint_root(_XDisplay* display);
// The root window as RGBA bytes.
std::vector<std::uint8_t> root_pixels(_XDisplay* display, int& width, int& height);
// Polls until the pointer is within 2 pixels of (x, y) or 2 s have passed;
// the last position seen.
std::pair<int, int> wait_pointer_near(_XDisplay* display, int x, int y);

// What a window manager sends when the user closes `window`: WM_DELETE_WINDOW
// through WM_PROTOCOLS, on the display `name` (empty: the one in DISPLAY).
void send_window_delete(const std::string& name, unsigned long window);

class TestController;
// Reads the Host's stream until a decoded frame equals `expected` (the root
// window, `width` x `height`), then sends a pointer move to (fx, fy) and
// checks that the X pointer arrives there.
void expect_root_stream_and_pointer(TestController& controller, _XDisplay* display,
                                    const std::vector<std::uint8_t>& expected, int width, int height, float fx,
                                    float fy);

}  // namespace telvo::lib::testing
