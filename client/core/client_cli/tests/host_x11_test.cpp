// The Host on a real X display: the picture it streams is the root window's
// and the Controller's pointer moves reach the X server.
#include "support/host_test_support.h"
#include "support/test_support.h"

#include "codec/decoder.h"
#include "proto/session.h"

#include <gtest/gtest.h>
// Xlib's macros collide with gtest's names: after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The root window as RGBA bytes.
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

// Paints a few coloured blocks on the root window so that the picture is not
// uniform.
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

TEST(HostOnX11, StreamsTheRootWindowAndMovesThePointer) {
  const auto name = telvo::testing::use_xvfb_display(0);
  DisplayPtr display(XOpenDisplay(name.c_str()));
  ASSERT_TRUE(display);
  paint_root(display.get());
  int width = 0, height = 0;
  const auto expected = root_pixels(display.get(), width, height);

  HostRun host({.synthetic = false}, std::make_shared<const HostEnvironment>(default_host_environment()));
  TestController controller(host.port());
  auto verdict = controller.read();
  ASSERT_TRUE(verdict) << verdict.error();
  ASSERT_TRUE(verdict->auth_result().authenticated());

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

  controller.write(mouse_move(0.25f, 0.75f));
  const int want_x = static_cast<int>(0.25 * (width - 1));
  const int want_y = static_cast<int>(0.75 * (height - 1));
  int x = -1, y = -1;
  for (int i = 0; i < 100; ++i) {
    Window root_return, child;
    int wx, wy;
    unsigned mask;
    XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &x, &y, &wx, &wy,
                  &mask);
    if (std::abs(x - want_x) <= 2 && std::abs(y - want_y) <= 2) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NEAR(x, want_x, 2);
  EXPECT_NEAR(y, want_y, 2);
}

}  // namespace
}  // namespace telvo::lib::testing
