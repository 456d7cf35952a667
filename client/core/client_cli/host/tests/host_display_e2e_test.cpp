// The real `telvo_cli host` without a display, and losing its display during
// a session: the Controller stays, sees status pictures meanwhile and the
// desktop again once the display is back.
#include "client_cli/host/tests/support/host_support.h"
#include "support/private_xvfb.h"
#include "client_cli/host/tests/support/x11_support.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace telvo::lib::testing {
namespace {

using telvo::testing::ChildProcess;
using telvo::testing::free_loopback_port;
using telvo::testing::wait_listening;

constexpr std::uint32_t kStatusWidth = 960;
constexpr std::uint32_t kStatusHeight = 540;

// Reads video packets until one of `width` x `height` arrives (at most
// `limit` packets); false when none did or the stream ended.
bool read_until_size(TestController& controller, std::uint32_t width, std::uint32_t height, int limit = 200) {
  for (int i = 0; i < limit; ++i) {
    auto message = controller.read_until(SessionMessage::kVideoPacket);
    if (!message) {
      ADD_FAILURE() << message.error();
      return false;
    }
    const auto& packet = message->video_packet();
    if (packet.screen_width() == width && packet.screen_height() == height) return true;
  }
  return false;
}

TEST(HostDisplay, WithoutDisplayTheControllerStaysAndSeesStatusPictures) {
  telvo::testing::TempDir dir;
  const auto port = free_loopback_port();
  const std::string bind = "127.0.0.1:" + std::to_string(port);
  telvo::testing::ChildOptions no_display;
  no_display.environment = {"DISPLAY="};
  ChildProcess host({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "host", "--bind", bind}, no_display);
  ASSERT_TRUE(wait_listening(port, host));

  {
    TestController controller(port);
    auto verdict = controller.read();
    ASSERT_TRUE(verdict) << verdict.error();
    ASSERT_TRUE(verdict->auth_result().authenticated());
    // The first picture and the next ones a second apart are status pictures.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(read_until_size(controller, kStatusWidth, kStatusHeight, 1));
  }

  ChildProcess controller({TELVO_CLI_PATH, "--data-dir", (dir / "controller").string(), "controller", "--connect",
                           bind, "--headless", "--max-frames", "3"},
                          no_display);
  EXPECT_EQ(controller.wait(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(host.running());
}

TEST(HostDisplay, DisplayLostAndBackInTheSameSession) {
  telvo::testing::PrivateXvfb server(24, 1280, 720);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  telvo::testing::TempDir dir;
  const auto port = free_loopback_port();
  telvo::testing::ChildOptions on_display;
  on_display.environment = {"DISPLAY=" + server.display(), "NO_COLOR=1"};
  on_display.stdout_path = (dir / "host.log").string();
  on_display.stderr_to_stdout = true;
  ChildProcess host({TELVO_CLI_PATH, "--data-dir", (dir / "host").string(), "host", "--bind",
                     "127.0.0.1:" + std::to_string(port)},
                    on_display);
  ASSERT_TRUE(wait_listening(port, host));

  TestController controller(port);
  auto verdict = controller.read();
  ASSERT_TRUE(verdict) << verdict.error();
  ASSERT_TRUE(verdict->auth_result().authenticated());
  ASSERT_TRUE(read_until_size(controller, 1280, 720));

  server.stop();
  ASSERT_TRUE(read_until_size(controller, kStatusWidth, kStatusHeight));
  // Input meanwhile reaches nothing and costs the Host nothing.
  controller.write(mouse_move(0.1f, 0.1f));
  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(read_until_size(controller, 1280, 720, 50));
  // The injector finds the display again too.
  auto display = open_display(server.display());
  ASSERT_TRUE(display);
  const auto [x, y] = [&] {
    std::pair<int, int> seen{-1, -1};
    for (int attempt = 0; attempt < 5 && (std::abs(seen.first - 959) > 2 || std::abs(seen.second - 180) > 2);
         ++attempt) {
      controller.write(mouse_move(0.75f, 0.25f));
      seen = wait_pointer_near(display.get(), 959, 180);
    }
    return seen;
  }();
  EXPECT_NEAR(x, 959, 2);
  EXPECT_NEAR(y, 180, 2);
  if (HasFailure()) ADD_FAILURE() << telvo::testing::read_file(dir / "host.log");
  EXPECT_TRUE(host.running());
}

}  // namespace
}  // namespace telvo::lib::testing
