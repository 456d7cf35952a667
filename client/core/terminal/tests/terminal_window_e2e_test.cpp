// A Controller without a terminal (started from a desktop) gets an xterm
// window for the console: the session runs in it, the closing message waits
// for a key, and the window goes away afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/test_support.h"
#include "terminal/tests/support/tmux_session.h"

namespace telvo::terminal {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;
using testing::run_command;
using testing::TerminalHostDouble;
using testing::wait_until;

// Starts `program address` in a session of its own: no controlling terminal.
pid_t start_detached(const std::string& program, const std::string& address, const std::string& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl(program.c_str(), program.c_str(), address.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(ConsoleWindow, ControllerWithoutTerminalGetsAWindowThatWaitsForAKey) {
  telvo::testing::use_xvfb_display(0);
  TempDir folder;
  TerminalHostDouble host(TELVO_TERMINAL_HOST_DOUBLE, folder / "host.log", 7);
  ASSERT_NE(host.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(host.port());
  const std::string output = (folder / "probe.out").string();
  const pid_t probe = start_detached(TELVO_TERMINAL_PROBE, address, output);
  auto logged = [&](const std::string& line) {
    return read_file(folder / "host.log").find(line + "\n") != std::string::npos;
  };
  ASSERT_TRUE(wait_until([&] { return logged("open 80x24 xterm-256color"); })) << read_file(output);

  const std::string find = "xdotool search --name '" + address + " - Terminal'";
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = run_command(find)).empty(); }));
  window = window.substr(0, window.find('\n'));
  run_command("xdotool windowfocus --sync " + window + " type exit");
  run_command("xdotool key --window " + window + " Return");
  ASSERT_TRUE(wait_until([&] { return logged("exit sent"); })) << read_file(folder / "host.log");

  // The session has ended and the window shows its closing message, waiting
  // for a key: the Controller is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = -1;
  EXPECT_EQ(::waitpid(probe, &status, WNOHANG), 0) << "no key wait: " << read_file(output);

  // A key closes it. The key is pressed until the Controller is gone, in case the
  // first one arrived while the session was still ending.
  const bool ended = wait_until([&] {
    run_command("xdotool key --window " + window + " q");
    return ::waitpid(probe, &status, WNOHANG) == probe;
  }, std::chrono::seconds(15));
  if (!ended) {
    ::kill(probe, SIGKILL);
    ::waitpid(probe, &status, 0);
  }
  ASSERT_TRUE(ended) << read_file(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(read_file(output).find("OUTCOME exit_code=7 user_closed=0"), std::string::npos) << read_file(output);
  EXPECT_TRUE(wait_until([&] { return run_command(find).empty(); })) << "the window stayed open";
}

}  // namespace
}  // namespace telvo::terminal
