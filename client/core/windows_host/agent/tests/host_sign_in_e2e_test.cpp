// End to end: a Host whose own session is locked (a fake session-state
// provider: there is no switch for it in the product) streams the greeter
// display through the real service and its agent to a Controller, and the
// Controller's typing reaches the greeter.
#include "client_cli/host/service_port.h"
#include "client_cli/host/tests/support/host_support.h"
#include "codec/decoder.h"
#include "windows_host/agent/launch.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "windows_host/service/tests/support/service_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>
// Xlib's macros collide with gtest's names: after it.
#include <X11/keysym.h>

#include <thread>

namespace telvo::windows_host::agent {
namespace {

using namespace std::chrono_literals;

// The Host's own display while its session is locked: nothing to capture.
class LockedScreen final : public capture::ScreenCapturer {
public:
  std::expected<void, capture::CaptureError> capture_into(capture::CapturedFrame&) override {
    return std::unexpected(capture::CaptureError::desktop_unavailable());
  }
  capture::DisplayInfo display_info() const override { return {"Locked display", 800, 600, 1.0, false}; }
};

bool wait_for(const std::function<bool()>& state, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(HostSignInE2eTest, LockedHostStreamsTheGreeterAndTypingReachesIt) {
  ASSERT_EQ(::geteuid(), 0u) << "the service and its agent run as root (CI is root)";
  testing::ServiceRun run;
  testing::GreeterDisplay greeter(run.root.path());
  ASSERT_FALSE(greeter.display().empty());
  ASSERT_TRUE(greeter.fill(0, 0, 255));
  {
    std::lock_guard lock(run.sessions->mutex);
    run.sessions->lock = 1;  // what the service reports for the Host's session
  }
  LaunchOptions options;
  options.program = TELVO_HOST_PATH;
  options.try_cgroup = false;
  run.config.launcher = agent_launcher(options);
  telvo::testing::write_file(run.data_folder / "enrollment.json",
                             "{\"schema\":1,\"owner_uid\":0,\"host_sha256\":\"" + std::string(64, 'a') +
                                 "\",\"sign_in_display\":\"" + greeter.display() + "\",\"sign_in_xauthority\":\"" +
                                 greeter.authority().string() + "\"}");
  run.start();

  auto world = std::make_shared<lib::testing::FakeWorld>();
  auto env = std::make_shared<lib::HostEnvironment>(*lib::testing::fake_environment(world));
  env->host_service = [](bool enabled) { return lib::spawn_host_service(enabled); };
  env->picture_source = [](bool, std::uint64_t, std::uint64_t)
      -> common::Result<std::unique_ptr<capture::ScreenCapturer>> { return std::make_unique<LockedScreen>(); };
  env->default_desktop_usable = [] { return false; };
  env->own_session_lock_state = [] { return std::uint8_t{1}; };

  lib::testing::HostRun host({.password = "sign-in pw", .tls = true, .synthetic = false}, env);
  lib::testing::TestController controller(host.port(), host.certificate());
  ASSERT_TRUE(controller.authenticate("sign-in pw").authenticated());

  // Frames of the greeter (640x480, blue) arrive as video.
  std::optional<capture::CapturedFrame> picture;
  codec::DecodeScratch scratch;
  bool greeter_seen = false;
  for (int i = 0; i < 300 && !greeter_seen; ++i) {
    auto message = controller.read_until(SessionMessage::kVideoPacket);
    ASSERT_TRUE(message) << message.error();
    const auto& packet = message->video_packet();
    if (packet.is_keyframe()) picture.reset();
    auto frame = codec::decode_packet(picture, packet, scratch);
    ASSERT_TRUE(frame) << frame.error().text();
    greeter_seen = packet.screen_width() == 640 && packet.screen_height() == 480 && picture &&
                   picture->pixels.size() == 640u * 480 * 4 && picture->pixels[0] == 0 && picture->pixels[2] == 255;
  }
  ASSERT_TRUE(greeter_seen) << "no frame of the greeter reached the Controller";
  EXPECT_TRUE(run.wait_log("event=sign_in_started session=7"));

  // Typing on the Controller reaches the greeter's keyboard.
  EXPECT_FALSE(greeter.key_down(XK_a));
  controller.write(lib::testing::key_event(0x41, 1));
  EXPECT_TRUE(wait_for([&] { return greeter.key_down(XK_a); })) << "the key press did not reach the greeter";
  controller.write(lib::testing::key_event(0x41, 0));
  EXPECT_TRUE(wait_for([&] { return !greeter.key_down(XK_a); }));
}

}  // namespace
}  // namespace telvo::windows_host::agent
