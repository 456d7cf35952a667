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

// `telvo_cli host` on the fixture's display, ended when dropped.
class HostProcess {
public:
  HostProcess(const std::filesystem::path& data, std::uint16_t port) {
    std::vector<std::string> args = {TELVO_CLI_PATH, "--data-dir", data.string(), "host", "--bind",
                                     "127.0.0.1:" + std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HostProcess() {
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

private:
  pid_t pid_ = -1;
};

std::uint16_t free_port() {
  boost::asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Runs a shell command with `input` on its standard input; its output.
std::string run(const std::string& command, const std::string& input = {}) {
  telvo::testing::TempDir tmp;
  telvo::testing::write_file(tmp / "in", input);
  const std::string full = command + " < '" + (tmp / "in").string() + "' > '" + (tmp / "out").string() + "' 2>&1";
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
  HostProcess host(dir / "data", port);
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

}  // namespace
}  // namespace telvo::lib::testing
