// The Host on a real X display: the picture it streams is the root window's
// and the Controller's pointer moves reach the X server.
#include "support/host_test_support.h"
#include "support/host_x11_support.h"
#include "support/test_support.h"

#include "codec/decoder.h"
#include "proto/session.h"

#include <gtest/gtest.h>
// Xlib's macros collide with gtest's names: after it.
#include <X11/Xlib.h>

#include <memory>
#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;

TEST(HostOnX11, StreamsTheRootWindowAndMovesThePointer) {
  const auto name = telvo::testing::use_xvfb_display(0);
  auto display = open_display(name);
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
  auto [x, y] = wait_pointer_near(display.get(), want_x, want_y);
  EXPECT_NEAR(x, want_x, 2);
  EXPECT_NEAR(y, want_y, 2);
}

}  // namespace
}  // namespace telvo::lib::testing
