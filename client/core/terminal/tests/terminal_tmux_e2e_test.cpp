// The remote console in a real terminal (a tmux pane) against the
// terminal-host double: the Host's output appears in the pane, typed keys
// arrive as data, a resized pane sends its new size, the Host's exit prints
// the closing message and leaves the terminal as it was, and killing the
// pane ends the session.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "terminal/tests/support/tmux_session.h"
#include "support/test_support.h"

namespace telvo::terminal {
namespace {

using testing::TerminalHostDouble;
using testing::TmuxServer;
using testing::wait_until;
using telvo::testing::read_file;
using telvo::testing::TempDir;

// The Controllers under test: the program's own ("cli"), and a bare one that
// only does the hand-over ("probe").
std::string controller_command(const std::string& kind, const std::string& address) {
  if (kind == "cli") return std::string(TELVO_CLI_PATH) + " controller --connect " + address;
  return std::string(TELVO_TERMINAL_PROBE) + " " + address;
}

// A process that has ended, whether or not tmux has collected it yet (an
// ended pane process can stay a zombie for a while).
bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

class ConsoleInTmux : public ::testing::TestWithParam<std::string> {
protected:
  std::string controller(const std::string& address) { return controller_command(GetParam(), address); }

  bool logged(const std::string& line) {
    return read_file(folder / "host.log").find(line + "\n") != std::string::npos;
  }
  // Every byte the Host received as data, in hexadecimal, in order.
  std::string data_received() {
    std::string all;
    const std::string log = read_file(folder / "host.log");
    for (std::size_t at = log.find("data "); at != std::string::npos; at = log.find("data ", at + 5)) {
      all += log.substr(at + 5, log.find('\n', at) - at - 5);
    }
    return all;
  }

  TempDir folder;
  TmuxServer tmux{folder.path()};
};

TEST_P(ConsoleInTmux, ShowsOutputForwardsKeysAndSizeAndRestoresTheTerminal) {
  TerminalHostDouble host(TELVO_TERMINAL_HOST_DOUBLE, folder / "host.log", 3);
  ASSERT_NE(host.port(), 0);
  const std::string after = (folder / "stty-after").string();
  tmux.start("console", 100, 30,
             controller("127.0.0.1:" + std::to_string(host.port())) + "; stty -a > " + after + "; sleep 60");

  ASSERT_TRUE(wait_until([&] { return logged("open 100x30 xterm-256color"); }))
      << read_file(folder / "host.log");
  ASSERT_TRUE(wait_until([&] { return tmux.capture("console").find("TERMINAL HOST READY") != std::string::npos; }))
      << tmux.capture("console");

  tmux.run("send-keys -t console hello Enter");
  ASSERT_TRUE(wait_until([&] { return tmux.capture("console").find("you typed: hello") != std::string::npos; }))
      << tmux.capture("console");
  EXPECT_TRUE(logged("data 68656c6c6f0d")) << read_file(folder / "host.log");

  tmux.run("resize-window -t console -x 120 -y 40");
  EXPECT_TRUE(wait_until([&] { return logged("size 120x40"); })) << read_file(folder / "host.log");

  // Ctrl+C is a byte for the remote shell, not a signal for the Controller.
  tmux.run("send-keys -t console x C-c exit Enter");
  ASSERT_TRUE(wait_until([&] {
    return tmux.capture("console").find("The remote shell exited with code 3.") != std::string::npos;
  })) << tmux.capture("console");
  EXPECT_NE(data_received().find("7803657869740d"), std::string::npos) << read_file(folder / "host.log");

  ASSERT_TRUE(wait_until([&] { return !read_file(after).empty(); }));
  const std::string modes = read_file(after);
  for (const char* mode : {"icanon", "echo", "isig", "iexten", "icrnl", "ixon", "opost"}) {
    EXPECT_TRUE(std::regex_search(modes, std::regex(std::string("(^|\\s)") + mode + "(\\s|$)")))
        << mode << " not restored:\n" << modes;
  }
}

TEST_P(ConsoleInTmux, KillingThePaneEndsTheSession) {
  TerminalHostDouble host(TELVO_TERMINAL_HOST_DOUBLE, folder / "host.log", 0);
  ASSERT_NE(host.port(), 0);
  const std::string pid_file = (folder / "pid").string();
  tmux.start("console", 80, 24,
             "echo $$ > " + pid_file + "; exec " + controller("127.0.0.1:" + std::to_string(host.port())));
  tmux.run("new-window -d -t console 'sleep 60'");  // keeps the server up
  ASSERT_TRUE(wait_until([&] { return logged("open 80x24 xterm-256color"); })) << read_file(folder / "host.log");
  const pid_t controller = std::stoi(read_file(pid_file));

  tmux.run("kill-pane -t console:0");
  EXPECT_TRUE(wait_until([&] { return logged("disconnect"); })) << read_file(folder / "host.log");
  EXPECT_TRUE(wait_until([&] { return process_ended(controller); }, std::chrono::seconds(6)))
      << "the Controller did not end";
}

TEST_P(ConsoleInTmux, InterruptAndQuitFromOutsideLeaveTheSessionRunningAndBadOutputShowsAsReplacements) {
  TerminalHostDouble host(TELVO_TERMINAL_HOST_DOUBLE, folder / "host.log", 0);
  ASSERT_NE(host.port(), 0);
  const std::string pid_file = (folder / "pid").string();
  tmux.start("console", 80, 24,
             "echo $$ > " + pid_file + "; exec " + controller("127.0.0.1:" + std::to_string(host.port())));
  tmux.run("new-window -d -t console 'sleep 60'");  // keeps the server up
  ASSERT_TRUE(wait_until([&] { return tmux.capture("console:0").find("TERMINAL HOST READY") != std::string::npos; }))
      << tmux.capture("console:0");
  const pid_t controller = std::stoi(read_file(pid_file));
  const pid_t group = ::getpgid(controller);
  ASSERT_GT(group, 0);
  ASSERT_EQ(::kill(-group, SIGINT), 0);
  ASSERT_EQ(::kill(-group, SIGQUIT), 0);

  tmux.run("send-keys -t console:0 hello Enter");
  ASSERT_TRUE(wait_until([&] { return tmux.capture("console:0").find("you typed: hello") != std::string::npos; }))
      << tmux.capture("console:0");
  EXPECT_FALSE(process_ended(controller)) << "the Controller ended";
  EXPECT_FALSE(logged("disconnect")) << read_file(folder / "host.log");

  tmux.run("send-keys -t console:0 invalid Enter");
  EXPECT_TRUE(wait_until([&] {
    return tmux.capture("console:0").find("invalid: A\xEF\xBF\xBD" "B\xE2\x82\xAC" "C") != std::string::npos;
  })) << tmux.capture("console:0");

  // The session still ends the ordinary way.
  tmux.run("send-keys -t console:0 exit Enter");
  EXPECT_TRUE(wait_until([&] { return logged("exit sent"); })) << read_file(folder / "host.log");
  EXPECT_TRUE(wait_until([&] { return process_ended(controller); }, std::chrono::seconds(6)))
      << "the Controller did not end";
}

INSTANTIATE_TEST_SUITE_P(Controllers, ConsoleInTmux, ::testing::Values("cli", "probe"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace telvo::terminal
