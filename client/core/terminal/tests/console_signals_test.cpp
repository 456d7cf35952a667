// SIGTERM and SIGHUP at the console: a close request, then the process ends
// by that signal once the session's role has cleaned up, or after 4.5 s.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "terminal/linux/tty_console.h"

namespace telvo::terminal {
namespace {

struct Ending {
  int signal = 0;
  double seconds = 0;
  bool close_seen = false;
};

// A child process with a console on a fresh pty receives `signo`; it marks
// its clean-up done after `cleanup_after` (never when negative).
Ending signal_child(int signo, std::chrono::milliseconds cleanup_after) {
  int master = -1, slave = -1;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    auto console = open_tty_console(slave, "t", -1);
    if (!console) ::_exit(3);
    ::raise(signo);
    // The handler only flags the request; this process goes on.
    const char seen = console::close_requested() ? 'y' : 'n';
    [[maybe_unused]] auto n = ::write(report[1], &seen, 1);
    if (cleanup_after.count() >= 0) {
      std::this_thread::sleep_for(cleanup_after);
      console::mark_cleanup_done();
    }
    for (;;) ::pause();
  }
  ::close(report[1]);
  Ending ending;
  char seen = 0;
  ending.close_seen = ::read(report[0], &seen, 1) == 1 && seen == 'y';
  int status = 0;
  const auto deadline = start + std::chrono::seconds(10);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the process did not end";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ending.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  ::close(report[0]);
  ::close(master);
  ::close(slave);
  return ending;
}

TEST(ConsoleSignals, CloseRequestEndsTheProcessOnceCleanedUp) {
  const Ending ending = signal_child(SIGHUP, std::chrono::milliseconds(200));
  EXPECT_TRUE(ending.close_seen);
  EXPECT_EQ(ending.signal, SIGHUP);
  EXPECT_LT(ending.seconds, 2.0);
}

TEST(ConsoleSignals, CloseRequestEndsTheProcessAfterTheCleanupWindow) {
  const Ending ending = signal_child(SIGTERM, std::chrono::milliseconds(-1));
  EXPECT_TRUE(ending.close_seen);
  EXPECT_EQ(ending.signal, SIGTERM);
  EXPECT_GE(ending.seconds, 4.4);
  EXPECT_LT(ending.seconds, 6.5);
}

// Interrupt and quit sent from outside (kill to the process group) do not
// end the process while the console is open; afterwards they do again.
TEST(ConsoleSignals, InterruptAndQuitAreIgnoredWhileTheConsoleIsOpen) {
  for (int signo : {SIGINT, SIGQUIT}) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGQUIT, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      auto console = open_tty_console(slave, "t", -1);
      if (!console) ::_exit(3);
      ::raise(signo);
      const char alive = console::close_requested() ? 'c' : 'y';
      [[maybe_unused]] auto n = ::write(report[1], &alive, 1);
      (*console)->restore();
      ::raise(signo);
      ::_exit(0);
    }
    ::close(report[1]);
    char alive = 0;
    EXPECT_EQ(::read(report[0], &alive, 1), 1);
    EXPECT_EQ(alive, 'y') << "signal " << signo << " ended the process or closed the console";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << "signal " << signo << " after restore";
    ::close(report[0]);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace telvo::terminal
