// The capture worker against the real service client and a stand-in
// service: a locked session starts the sign-in agent once and its frames
// reach the Controller as video.
#include "client_cli/host/capture_worker.h"
#include "client_cli/host/service_port.h"

#include "capture/capture_error.h"
#include "service/host_service_double/host_service_double.h"
#include "client_cli/host/tests/support/host_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;
using telvo::testing::HostServiceDouble;

class UnavailableScreen final : public capture::ScreenCapturer {
public:
  std::expected<void, capture::CaptureError> capture_into(capture::CapturedFrame&) override {
    return std::unexpected(capture::CaptureError::desktop_unavailable());
  }
  capture::DisplayInfo display_info() const override { return {}; }
};

TEST(SignInFrames, LockedSessionStreamsTheServiceFrames) {
  HostServiceDouble service;
  service.set_handler([](std::uint8_t kind, const std::string& body) -> std::optional<HostServiceDouble::Reply> {
    if (kind == 1) return HostServiceDouble::Reply{1, std::string("\x00\x01", 2)};  // locked
    if (kind == 3) return HostServiceDouble::Reply{3, HostServiceDouble::frame_body(40, 24, 7, 8, 9)};
    return HostServiceDouble::default_reply(kind, body);
  });
  auto port = spawn_host_service(true);
  ASSERT_TRUE(port.has_value()) << port.error().message();
  ASSERT_TRUE((*port)->enrolled());

  auto world = std::make_shared<FakeWorld>();
  auto env = fake_environment(world);
  auto shared = std::make_shared<SessionShared>();
  {
    std::lock_guard lock(shared->console_mutex);
    shared->console = std::make_unique<ConsoleResolution>(env->console_display(), [](const std::string&) {});
  }
  auto [tx, rx] = common::make_channel<SessionMessage>(64);
  CaptureWorkerInputs in;
  in.service = *port;
  in.shared = shared;
  in.capturer = std::make_unique<UnavailableScreen>();
  in.sender = std::move(tx);
  in.display_width = 64;
  in.display_height = 48;
  in.environment = env;
  in.pass_interval = 2ms;
  in.suspended_pause = 20ms;
  in.console_move_pause = 1ms;
  in.console_move_spacing = 1s;
  std::thread worker([in = std::move(in)]() mutable { run_capture_worker(std::move(in)); });

  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    auto message = rx.recv_for(2s);
    ASSERT_TRUE(message) << "the worker stopped sending";
    shared->video_gate.leave();  // as the writer does once a frame is written
    const auto& packet = message->video_packet();
    if (packet.screen_width() == 40 && packet.screen_height() == 24) {
      EXPECT_TRUE(packet.is_keyframe());
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << "no sign-in frame reached the stream";
  EXPECT_TRUE((*port)->is_agent_active());
  shared->running = false;
  worker.join();

  auto kinds = service.requests();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2), 1) << "one sign-in start";
  EXPECT_GE(std::count(kinds.begin(), kinds.end(), 3), 1);
}

}  // namespace
}  // namespace telvo::lib::testing
