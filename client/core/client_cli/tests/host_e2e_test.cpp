// The real `telvo_cli host` driven by a test Controller over pinned TLS.
#include "support/host_test_support.h"
#include "support/host_x11_support.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include "codec/decoder.h"
#include "proto/session.h"

#include <gtest/gtest.h>


#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using telvo::testing::ChildProcess;
using telvo::testing::free_loopback_port;
using telvo::testing::wait_listening;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  auto text = telvo::testing::read_file(path);
  return {text.begin(), text.end()};
}

TEST(HostBinary, PinnedTlsPasswordStreamDisconnectAndLockOut) {
  telvo::testing::TempDir dir;
  const auto data = dir / "data";
  const auto cert = dir / "host.der";
  ChildProcess export_cert({TELVO_CLI_PATH, "--data-dir", data.string(), "export-certificate", cert.string()});
  ASSERT_EQ(export_cert.wait(), 0);
  const auto der = read_bytes(cert);
  ASSERT_FALSE(der.empty());

  const auto port = free_loopback_port();
  ChildProcess host({TELVO_CLI_PATH, "--data-dir", data.string(), "host", "--synthetic", "--tls", "--password", "pw",
              "--bind", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(wait_listening(port, host));

  {
    TestController controller(port, der);
    auto result = controller.authenticate("pw");
    ASSERT_TRUE(result.authenticated()) << result.error_message();
    expect_synthetic_stream(controller);
    controller.write(control(proto::ControlCommand::DisconnectSession));
    std::expected<SessionMessage, std::string> next;
    do {
      next = controller.read();
    } while (next);
  }
  // The Host keeps listening after the session ended.
  {
    TestController again(port, der);
    EXPECT_TRUE(again.authenticate("pw").authenticated());
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    TestController wrong(port, der);
    auto result = wrong.authenticate("not the password");
    EXPECT_FALSE(result.authenticated());
    EXPECT_EQ(result.error_message(), "Invalid password");
  }
  TestController locked(port, der);
  auto refusal = locked.read();
  ASSERT_TRUE(refusal) << refusal.error();
  ASSERT_TRUE(refusal->has_auth_result());
  EXPECT_EQ(refusal->sequence(), 1u);
  EXPECT_EQ(refusal->auth_result().error_message().rfind(
                "Account temporarily locked due to too many failed attempts. Try again in ", 0),
            0u);
  EXPECT_TRUE(host.running());
}

TEST(HostBinary, RealDisplayStreamsTheRootWindowAndTakesPointerInput) {
  const auto name = telvo::testing::use_xvfb_display(1);
  auto display = open_display(name);
  ASSERT_TRUE(display);
  paint_root(display.get());
  int width = 0, height = 0;
  const auto expected = root_pixels(display.get(), width, height);

  telvo::testing::TempDir dir;
  const auto port = free_loopback_port();
  ChildProcess host({TELVO_CLI_PATH, "--data-dir", (dir / "data").string(), "host", "--bind",
              "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(wait_listening(port, host));
  TestController controller(port);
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

  controller.write(mouse_move(0.75f, 0.25f));
  const int want_x = static_cast<int>(0.75 * (width - 1));
  const int want_y = static_cast<int>(0.25 * (height - 1));
  auto [x, y] = wait_pointer_near(display.get(), want_x, want_y);
  EXPECT_NEAR(x, want_x, 2);
  EXPECT_NEAR(y, want_y, 2);
}

}  // namespace
}  // namespace telvo::lib::testing
