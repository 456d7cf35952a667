// Programs started by end-to-end tests: a child process that is ended
// (SIGTERM, then SIGKILL) when the test drops it, and the loopback helpers
// that go with a child that listens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace telvo::testing {

struct ChildOptions {
  // Where standard output goes (truncated); "/dev/null" by default.
  std::string stdout_path = "/dev/null";
  // Where standard error goes (truncated); empty keeps the test's own.
  std::string stderr_path;
  // Standard error joins standard output instead.
  bool stderr_to_stdout = false;
  // Standard input reads /dev/null instead of the test's own.
  bool null_stdin = false;
  // "NAME=value" entries added to (or replacing in) the test's environment.
  std::vector<std::string> environment;
};

class ChildProcess {
public:
  // argv[0] is the program's path.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), ended_(other.ended_) { other.pid_ = -1; }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to `limit` for the process to end: its exit code, 128 + the
  // signal when it was killed, -1 when it still runs.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void signal(int number);

private:
  // Collects the child when it has ended, keeping its exit code for wait().
  bool collect(int flags);
  pid_t pid_ = -1;
  // The exit code of a child that running() found ended, -1 until then.
  int ended_ = -1;
};

// A loopback port that was free a moment ago.
std::uint16_t free_loopback_port();

// Waits until 127.0.0.1:`port` accepts connections, while `child` runs.
bool wait_listening(std::uint16_t port, ChildProcess& child,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace telvo::testing

namespace telvo::testing {

// A program whose standard output and error go to one log file (standard
// input reads /dev/null; NO_COLOR=1 and `environment` are added to the
// test's environment).
class LoggedProcess {
public:
  LoggedProcess(std::vector<std::string> argv, std::string log_path, std::vector<std::string> environment = {});

  pid_t pid() const { return child_.pid(); }
  std::string output() const;
  // Polls the log until it holds `text`, at most `limit`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The exit code; 128 + the signal when killed; -1 when it outlived `limit`.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) { return child_.wait(limit); }
  void signal(int number) { child_.signal(number); }

private:
  static ChildOptions options(const std::string& log_path, std::vector<std::string> environment);
  std::string log_path_;
  ChildProcess child_;
};

}  // namespace telvo::testing
