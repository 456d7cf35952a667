#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "terminal/linux/tty_console.h"

namespace telvo::terminal {
namespace {

constexpr int kWindowStartMs = 10000;

common::Result<TerminalWindow> give_up(const std::string& why, int master, int slave, pid_t child) {
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
  if (child > 0) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }
  return common::fail("Cannot open the console: " + why);
}

// xterm announces itself by writing its window id and a newline to the
// pseudo-terminal; the console starts after that line.
bool await_window(int slave) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowStartMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd in{slave, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    const ssize_t n = ::read(slave, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
  }
}

}  // namespace

common::Result<TerminalWindow> open_terminal_window(std::string_view title) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return give_up(common::errno_text(errno), -1, -1, -1);
  if (master <= STDERR_FILENO) {
    // The child's standard streams are replaced; keep the pty clear of them.
    const int moved = ::fcntl(master, F_DUPFD, STDERR_FILENO + 1);
    ::close(master);
    if (moved < 0) return give_up(common::errno_text(errno), -1, -1, -1);
    master = moved;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    return give_up(common::errno_text(errno), master, -1, -1);
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return give_up(common::errno_text(errno), master, -1, -1);

  // Everything the child needs is built before fork: it only calls exec.
  const std::string title_text(title);
  const std::string channel = "-S" + std::string(name) + "/" + std::to_string(master);
  std::vector<const char*> argv = {"xterm", "-T", title_text.c_str(), channel.c_str(), nullptr};
  // The window's own diagnostics (missing fonts and the like) stay out of
  // the Controller's streams.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t child = ::fork();
  if (child < 0) {
    if (null >= 0) ::close(null);
    return give_up(common::errno_text(errno), master, slave, -1);
  }
  if (child == 0) {
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp("xterm", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  if (null >= 0) ::close(null);
  ::close(master);
  if (!await_window(slave)) return give_up("the terminal window did not start", -1, slave, child);
  return TerminalWindow{slave, child};
}

}  // namespace telvo::terminal
