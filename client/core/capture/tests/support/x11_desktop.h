// A client of its own that draws on a test's X server, for the capture
// tests: plain windows, fills, a scrolling text window, monitor layouts and
// screen sizes. Its connection comes from open_display, so that it, too,
// outlives a stopped server.
//
// Xlib stays in the .cpp: windows are their XIDs here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/linux/x11_display.h"
#include "support/x11_monitors.h"

namespace telvo::capture::test_desktop {

using WindowId = unsigned long;

// A 24-bit TrueColor pixel: red in the high byte.
constexpr unsigned long rgb(int r, int g, int b) {
  return static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | static_cast<unsigned long>(b);
}

using telvo::testing::MonitorSpec;

class Desktop {
public:
  explicit Desktop(const std::string& display);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return display_ != nullptr; }
  _XDisplay* display() const { return display_.get(); }

  // A mapped, raised window without a window manager's frame.
  WindowId window(int x, int y, unsigned w, unsigned h, unsigned long colour);
  void move(WindowId window, int x, int y);
  void fill(WindowId where, int x, int y, unsigned w, unsigned h, unsigned long colour);
  void fill_root(int x, int y, unsigned w, unsigned h, unsigned long colour);
  // Scrolls the window's contents up by `line` rows and writes a new last
  // line.
  void scroll(WindowId window, unsigned w, unsigned h, int line, const std::string& text);
  // Adds these monitors to the root window's layout.
  void set_monitors(const std::vector<MonitorSpec>& monitors);
  // Gives the screen a new size (within the size the server started with):
  // the output is switched off first, since its mode would pin the old size.
  // False when the server refused.
  bool resize_screen(int width, int height);
  // Everything asked so far has been done by the server.
  void sync();

private:
  x11::DisplayPtr display_;
  WindowId root_ = 0;
  void* gc_ = nullptr;    // GC
  void* font_ = nullptr;  // XFontStruct*
};

}  // namespace telvo::capture::test_desktop
