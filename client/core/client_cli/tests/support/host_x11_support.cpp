#include "host_x11_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace telvo::lib::testing {

void DisplayCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

DisplayPtr open_display(const std::string& name) { return DisplayPtr(XOpenDisplay(name.c_str())); }

void paint_root(Display* display) {
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  const unsigned long colours[] = {0xC83214, 0x14C832, 0x3214C8, 0xF0F0F0};
  for (int i = 0; i < 4; ++i) {
    XSetForeground(display, gc, colours[i]);
    XFillRectangle(display, root, gc, 100 + 300 * i, 120 + 90 * i, 250, 170);
  }
  XFreeGC(display, gc);
  XSync(display, False);
}

std::vector<std::uint8_t> root_pixels(Display* display, int& width, int& height) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  width = attributes.width;
  height = attributes.height;
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      auto* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = (p >> 16) & 0xFF;
      out[1] = (p >> 8) & 0xFF;
      out[2] = p & 0xFF;
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return rgba;
}

std::pair<int, int> wait_pointer_near(Display* display, int want_x, int want_y) {
  int x = -1, y = -1;
  for (int i = 0; i < 100; ++i) {
    Window root_return, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &x, &y, &wx, &wy, &mask);
    if (std::abs(x - want_x) <= 2 && std::abs(y - want_y) <= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {x, y};
}

}  // namespace telvo::lib::testing
