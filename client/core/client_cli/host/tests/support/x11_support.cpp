#include "client_cli/host/tests/support/x11_support.h"

#include "client_cli/host/tests/support/host_support.h"

#include "codec/decoder.h"

#include <gtest/gtest.h>
// Xlib's macros collide with gtest's names: after it.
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

void expect_root_stream_and_pointer(TestController& controller, Display* display,
                                    const std::vector<std::uint8_t>& expected, int width, int height, float fx,
                                    float fy) {
  std::optional<capture::CapturedFrame> last;
  codec::DecodeScratch scratch;
  bool matched = false;
  for (int i = 0; i < 30 && !matched; ++i) {
    auto message = controller.read_until(SessionMessage::kVideoPacket);
    ASSERT_TRUE(message) << message.error();
    ASSERT_TRUE(codec::decode_packet(last, message->video_packet(), scratch));
    matched = last->width == static_cast<std::uint64_t>(width) &&
              last->height == static_cast<std::uint64_t>(height) && last->pixels == expected;
  }
  EXPECT_TRUE(matched) << "no decoded frame equals the root window";

  controller.write(mouse_move(fx, fy));
  const int want_x = static_cast<int>(fx * (width - 1));
  const int want_y = static_cast<int>(fy * (height - 1));
  auto [x, y] = wait_pointer_near(display, want_x, want_y);
  EXPECT_NEAR(x, want_x, 2);
  EXPECT_NEAR(y, want_y, 2);
}

void send_window_delete(const std::string& name, unsigned long window) {
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XCloseDisplay(d);
}

}  // namespace telvo::lib::testing
