// Drives programs in a private tmux server for the console tests, and runs
// the terminal-host double.
#pragma once

#include "support/test_support.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace telvo::terminal::testing {

using telvo::testing::run_command;
using telvo::testing::wait_until;

// A tmux server of our own (socket name unique to the process) with the
// status line off, so a pane is as large as its window.
class TmuxServer {
public:
  explicit TmuxServer(const std::filesystem::path& folder);
  ~TmuxServer();

  // A detached session `name` of columns x rows running `command`.
  void start(const std::string& name, int columns, int rows, const std::string& command);
  std::string run(const std::string& arguments);  // "tmux -L <ours> <arguments>"
  std::string capture(const std::string& target);

private:
  std::string socket_;
  std::filesystem::path config_;
};

// The double, listening on a free loopback port and logging to `log`.
class TerminalHostDouble {
public:
  TerminalHostDouble(const std::string& program, const std::filesystem::path& log, int exit_code);
  ~TerminalHostDouble();
  int port() const { return port_; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace telvo::terminal::testing
