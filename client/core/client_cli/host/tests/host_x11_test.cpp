// The Host on a real X display: the picture it streams is the root window's
// and the Controller's pointer moves reach the X server.
#include "client_cli/host/tests/support/host_support.h"
#include "client_cli/host/tests/support/x11_support.h"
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

  expect_root_stream_and_pointer(controller, display.get(), expected, width, height, 0.25f, 0.75f);
}

}  // namespace
}  // namespace telvo::lib::testing
