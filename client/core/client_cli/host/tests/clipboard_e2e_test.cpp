// The real `telvo_cli host` on an X display exchanging clipboard text with a
// test Controller: the Host's CLIPBOARD selection on one side, session
// messages on the other.
#include "client_cli/host/tests/support/host_support.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include "proto/session.h"

#include <gtest/gtest.h>


#include <thread>

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;

using telvo::testing::ChildProcess;
using telvo::testing::ChildOptions;
using telvo::testing::free_loopback_port;
using telvo::testing::wait_listening;

// `telvo_cli host` on the display in DISPLAY, ended when dropped.
ChildProcess host_process(const std::filesystem::path& data, std::uint16_t port) {
  return ChildProcess({TELVO_CLI_PATH, "--data-dir", data.string(), "host", "--bind", "127.0.0.1:" + std::to_string(port)});
}

// Runs a shell command with `input` on its standard input; its output.
std::string run(const std::string& command, const std::string& input = {}) {
  telvo::testing::TempDir tmp;
  telvo::testing::write_file(tmp / "in", input);
  const std::string full = "{ " + command + "; } < '" + (tmp / "in").string() + "' > '" + (tmp / "out").string() + "' 2>&1";
  EXPECT_EQ(std::system(full.c_str()), 0) << full;
  return telvo::testing::read_file(tmp / "out");
}

// The clipboard texts the Host sends within `wait` (video is skipped).
std::vector<std::string> clipboard_texts(TestController& controller, std::chrono::milliseconds wait) {
  std::vector<std::string> texts;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = controller.read();
    if (!message) break;
    if (message->has_clipboard_message()) texts.push_back(message->clipboard_message().content());
  }
  return texts;
}

TEST(HostClipboard, TextTravelsBothWaysBetweenTheHostDisplayAndTheController) {
  telvo::testing::use_xvfb_display(0);
  run("xclip -selection clipboard -i", "there before the session");
  telvo::testing::TempDir dir;
  const auto port = free_loopback_port();
  ChildProcess host = host_process(dir / "data", port);
  ASSERT_TRUE(wait_listening(port, host));

  TestController controller(port);
  auto verdict = controller.read_until(SessionMessage::kAuthResult);
  ASSERT_TRUE(verdict) << verdict.error();
  ASSERT_TRUE(verdict->auth_result().authenticated());
  ASSERT_TRUE(verdict->auth_result().granted_permissions().allow_clipboard());

  controller.write(control(proto::ControlCommand::EnableClipboardSync));
  EXPECT_TRUE(clipboard_texts(controller, 700ms).empty()) << "text present at the start is not sent";

  run("xclip -selection clipboard -i", "copied on the host");
  EXPECT_EQ(clipboard_texts(controller, 1500ms), std::vector<std::string>{"copied on the host"});

  ClipboardMessage from_controller;
  from_controller.set_content("pasted from the controller");
  controller.write(proto::new_session_message(from_controller));
  EXPECT_TRUE(clipboard_texts(controller, 800ms).empty()) << "applied text is not sent back";
  EXPECT_EQ(run("xclip -selection clipboard -o"), "pasted from the controller");
  EXPECT_NE(run("xclip -selection clipboard -o -t TARGETS").find("OVRA Telvo remote text v1"), std::string::npos);

  // After DisableClipboardSync the Host's copies stay on the Host.
  controller.write(control(proto::ControlCommand::DisableClipboardSync));
  std::this_thread::sleep_for(300ms);
  run("xclip -selection clipboard -i", "private again");
  EXPECT_TRUE(clipboard_texts(controller, 800ms).empty());
}

// Polls `xclip -o` on `display` until it gives `want` (5 s at most).
bool clipboard_becomes(const std::string& display, const std::string& want) {
  for (int i = 0; i < 100; ++i) {
    if (run("DISPLAY=" + display + " xclip -selection clipboard -o 2>/dev/null || true") == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(HostClipboard, HostAndViewerOnTwoDisplaysExchangeTextBothWays) {
  const std::string host_display = telvo::testing::xvfb_display(0);
  const std::string viewer_display = telvo::testing::xvfb_display(1);
  ASSERT_FALSE(host_display.empty() || viewer_display.empty());
  telvo::testing::TempDir dir;
  const auto port = free_loopback_port();

  setenv("DISPLAY", host_display.c_str(), 1);
  ChildProcess host = host_process(dir / "host", port);
  ASSERT_TRUE(wait_listening(port, host));
  setenv("DISPLAY", viewer_display.c_str(), 1);
  ChildOptions viewer_output;
  viewer_output.stderr_path = (dir / "viewer.log").string();
  ChildProcess viewer({TELVO_CLI_PATH, "--data-dir", (dir / "viewer").string(), "controller", "--connect",
                       "127.0.0.1:" + std::to_string(port)},
                      viewer_output);

  // No window manager runs on the fixture: give the viewer the focus, as a
  // user's click would.
  std::string window = run("timeout 10 xdotool search --sync --onlyvisible --pid " +
                           std::to_string(viewer.pid()) + " | head -n1");
  while (!window.empty() && window.back() == '\n') window.pop_back();
  ASSERT_FALSE(window.empty()) << "the viewer window did not appear: "
                               << telvo::testing::read_file(dir / "viewer.log");
  run("timeout 5 xdotool windowfocus --sync " + window);

  // Viewer to Host first: once it arrives, the viewer's gate is open and it
  // has asked the Host to switch its side on.
  run("DISPLAY=" + viewer_display + " xclip -selection clipboard -i", "copied in the viewer");
  EXPECT_TRUE(clipboard_becomes(host_display, "copied in the viewer"));

  // The Host's side may still be switching on (text present at that moment
  // is not sent), so a copy that came too early is made again, as a user
  // would; each try is a new text.
  bool arrived = false;
  for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
    const std::string text = "copied on the host " + std::to_string(attempt);
    run("DISPLAY=" + host_display + " xclip -selection clipboard -i", text);
    arrived = clipboard_becomes(viewer_display, text);
  }
  EXPECT_TRUE(arrived);
}

}  // namespace
}  // namespace telvo::lib::testing
