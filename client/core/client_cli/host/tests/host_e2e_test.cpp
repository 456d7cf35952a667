// The real `telvo_cli host` driven by a test Controller over pinned TLS.
#include "client_cli/host/tests/support/host_support.h"
#include "client_cli/host/tests/support/x11_support.h"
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

  expect_root_stream_and_pointer(controller, display.get(), expected, width, height, 0.75f, 0.25f);
}

}  // namespace
}  // namespace telvo::lib::testing
