#include "terminal/tests/support/tmux_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace telvo::terminal::testing {

TmuxServer::TmuxServer(const std::filesystem::path& folder)
    : socket_("telvo-console-test-" + std::to_string(::getpid())), config_(folder / "tmux.conf") {
  std::ofstream(config_) << "set -g status off\n";
}

TmuxServer::~TmuxServer() { run("kill-server"); }

std::string TmuxServer::run(const std::string& arguments) {
  // -u: the panes and their captures are UTF-8 whatever the locale.
  return run_command("tmux -u -L " + socket_ + " -f " + config_.string() + " " + arguments + " 2>&1");
}

void TmuxServer::start(const std::string& name, int columns, int rows, const std::string& command) {
  std::string quoted = "'";
  for (char c : command) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  run("new-session -d -s " + name + " -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
      quoted);
}

std::string TmuxServer::capture(const std::string& target) { return run("capture-pane -p -t " + target); }

TerminalHostDouble::TerminalHostDouble(const std::string& program, const std::filesystem::path& log,
                                       int exit_code) {
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  const std::string code = std::to_string(exit_code);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(program.c_str(), program.c_str(), "--log", log.c_str(), "--exit-code", code.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (line.rfind("LISTENING ", 0) == 0) port_ = std::stoi(line.substr(10));
  if (port_ == 0) ADD_FAILURE() << "the terminal-host double did not start: " << line;
}

TerminalHostDouble::~TerminalHostDouble() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace telvo::terminal::testing
