// Opening, raising, reaping and killing the file-window child. The child is
// this test program run again with the argument "file-window": it then
// records its process id and every input line in the file that
// TELVO_TEST_WINDOW_LOG names and ends at the end of its input.
#include "client_cli/file_manager/api.h"
#include "client_cli/file_manager/tests/support/joined_engines.h"
#include "runtime/files/files.h"
#include "runtime/files/link.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace telvo::file_browser {
namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Runs before main when this program is the window child.
[[maybe_unused]] const bool kChildRole = [] {
  auto args = own_arguments();
  if (args.size() != 2 || args[1] != "file-window") return false;
  const char* log_path = std::getenv("TELVO_TEST_WINDOW_LOG");
  if (log_path == nullptr) ::_exit(3);
  {
    // Descriptors beyond the standard three (the listing's own excluded).
    int inherited = -1;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      if (std::stoi(fd.path().filename().string()) > 2) ++inherited;
    }
    std::error_code ec;
    const auto out = std::filesystem::read_symlink("/proc/self/fd/1", ec);
    std::ofstream log(log_path, std::ios::app);
    log << "pid " << ::getpid() << "\nfds " << inherited << "\nstdout " << out.string() << "\n";
  }
  if (std::getenv("TELVO_TEST_WINDOW_DEAF") != nullptr) {
    // Reads the URL, then stops reading and waits to be ended.
    std::string line;
    std::getline(std::cin, line);
    // Closed first, then told: the test writes to the pipe once it reads
    // "closed".
    ::close(0);
    { std::ofstream(log_path, std::ios::app) << "line " << line << "\nclosed\n"; }
    for (;;) ::pause();
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::ofstream(log_path, std::ios::app) << "line " << line << "\n";
  }
  { std::ofstream(log_path, std::ios::app) << "eof\n"; }
  ::_exit(0);
}();

using telvo::file_browser::testing::JoinedEngines;
using telvo::file_browser::testing::wait_until;
using telvo::testing::read_file;
using telvo::testing::TempDir;

class WindowChildTest : public ::testing::Test {
protected:
  WindowChildTest() {
    ::setenv("TELVO_TEST_WINDOW_LOG", log_.c_str(), 1);
    ::unsetenv("TELVO_TEST_WINDOW_DEAF");
    engines_ = std::make_unique<JoinedEngines>(host_.path(), local_.path());
  }
  ~WindowChildTest() override {
    engines_.reset();
    ::unsetenv("TELVO_TEST_WINDOW_LOG");
    ::unsetenv("TELVO_TEST_WINDOW_DEAF");
  }
  std::string log() const { return read_file(log_); }
  std::size_t count(const std::string& needle) const {
    std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::uint64_t cancels() const { return engines_->controller()->link()->generation.load(); }
  pid_t child_pid() {
    std::lock_guard lock(engines_->server().child_mutex);
    return engines_->server().child ? engines_->server().child->pid : -1;
  }

  TempDir host_;
  TempDir local_;
  TempDir scratch_;
  std::filesystem::path log_ = scratch_ / "window.log";
  std::unique_ptr<JoinedEngines> engines_;
};

TEST_F(WindowChildTest, SecondOpenRaisesTheRunningWindow) {
  FileApiServer& server = engines_->server();
  ASSERT_TRUE(open_file_window(server));
  const pid_t first = child_pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(wait_until([&] { return count("line " + server.url + "\n") == 1; })) << log();
  ASSERT_TRUE(open_file_window(server));
  ASSERT_TRUE(wait_until([&] { return count("line focus\n") == 1; })) << log();
  EXPECT_EQ(child_pid(), first);
  EXPECT_EQ(count("pid "), 1u) << log();
  // Only standard input, output and error came along; the output is the
  // null device, never the session's own (a session worker's is the pipe
  // that carries its outcome).
  EXPECT_EQ(count("fds 0\n"), 1u) << log();
  EXPECT_EQ(count("stdout /dev/null\n"), 1u) << log();
}

TEST_F(WindowChildTest, AnExitedWindowIsReapedOnceAndReplaced) {
  FileApiServer& server = engines_->server();
  ASSERT_TRUE(open_file_window(server));
  const pid_t first = child_pid();
  ASSERT_TRUE(wait_until([&] { return count("line http") == 1; })) << log();
  const std::uint64_t before = cancels();
  ::kill(first, SIGTERM);
  ASSERT_TRUE(wait_until([&] {
    reap_file_window(server);
    return child_pid() == -1;
  }));
  EXPECT_EQ(cancels(), before + 1);
  reap_file_window(server);
  reap_file_window(server);
  EXPECT_EQ(cancels(), before + 1);

  ASSERT_TRUE(open_file_window(server));
  const pid_t second = child_pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  ASSERT_TRUE(wait_until([&] { return count("line " + server.url + "\n") == 2; })) << log();
  EXPECT_EQ(count("pid "), 2u);
}

TEST_F(WindowChildTest, ClosingTheSessionKillsTheWindow) {
  FileApiServer& server = engines_->server();
  ASSERT_TRUE(open_file_window(server));
  const pid_t pid = child_pid();
  ASSERT_TRUE(wait_until([&] { return count("line http") == 1; })) << log();
  close_file_manager(server);
  EXPECT_EQ(child_pid(), -1);
  // Killed and waited for: the process id is gone.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(count("eof"), 0u);
  EXPECT_TRUE(engines_->controller()->link()->closed.load());
}

TEST_F(WindowChildTest, WritingToAWindowThatStoppedReadingIsAnError) {
  ::setenv("TELVO_TEST_WINDOW_DEAF", "1", 1);
  FileApiServer& server = engines_->server();
  ASSERT_TRUE(open_file_window(server));
  ASSERT_TRUE(wait_until([&] { return count("closed") == 1; })) << log();
  // The window still runs but reads no more: "focus" meets a closed pipe.
  auto raised = open_file_window(server);
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message(), common::errno_text(EPIPE));
  EXPECT_GT(child_pid(), 0);
}

TEST_F(WindowChildTest, NoOtherChildInheritsTheWindowInput) {
  FileApiServer& server = engines_->server();
  ASSERT_TRUE(open_file_window(server));
  int input = -1;
  {
    std::lock_guard lock(server.child_mutex);
    input = server.child->input;
  }
  EXPECT_TRUE(::fcntl(input, F_GETFD) & FD_CLOEXEC);
  // Nor the listener: every socket of this process is close-on-exec.
  std::size_t sockets = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (ec || !target.string().starts_with("socket:")) continue;
    ++sockets;
    const int n = std::stoi(fd.path().filename().string());
    EXPECT_TRUE(::fcntl(n, F_GETFD) & FD_CLOEXEC) << "socket fd " << n;
  }
  EXPECT_GE(sockets, 1u);
}

}  // namespace
}  // namespace telvo::file_browser
