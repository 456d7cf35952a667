// The real `telvo_cli host` on an X display exchanging clipboard text with a
// test Controller: the Host's CLIPBOARD selection on one side, session
// messages on the other.
#include "support/host_test_support.h"
#include "support/test_support.h"

#include "proto/session.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace telvo::lib::testing {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// A `telvo_cli` child on the display in DISPLAY, ended when dropped.
class Process {
public:
  // Standard error goes to `log` when one is named.
  explicit Process(std::vector<std::string> args, const std::string& log = {}) {
    args.insert(args.begin(), TELVO_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!log.empty()) posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool wait_listening(std::uint16_t port) {
    boost::asio::io_context io;
    for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
      if (!ec) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

Process host_process(const std::filesystem::path& data, std::uint16_t port) {
  return Process({"--data-dir", data.string(), "host", "--bind", "127.0.0.1:" + std::to_string(port)});
}

std::uint16_t free_port() {
  boost::asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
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
  const auto port = free_port();
  Process host = host_process(dir / "data", port);
  ASSERT_TRUE(host.wait_listening(port));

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
  const auto port = free_port();

  setenv("DISPLAY", host_display.c_str(), 1);
  Process host = host_process(dir / "host", port);
  ASSERT_TRUE(host.wait_listening(port));
  setenv("DISPLAY", viewer_display.c_str(), 1);
  Process viewer({"--data-dir", (dir / "viewer").string(), "controller", "--connect",
                  "127.0.0.1:" + std::to_string(port)},
                 (dir / "viewer.log").string());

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
