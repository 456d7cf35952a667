#include "client_cli/host/tests/support/own_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace telvo::lib::testing {

OwnXvfb::OwnXvfb() {
  const auto number = start({});
  if (!number.empty()) display_ = ":" + number;
}

OwnXvfb::~OwnXvfb() { stop(); }

std::string OwnXvfb::start(const std::string& number) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> args = {"Xvfb"};
  if (!number.empty()) args.push_back(":" + number);
  for (const char* arg : {"-displayfd", "", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-br",
                          "+extension", "XTEST", "+extension", "RANDR"}) {
    args.emplace_back(arg);
  }
  args[number.empty() ? 2 : 3] = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return {};
  }
  // The server writes its number and a line feed once it accepts
  // connections.
  std::string served;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') served += c;
  close(fds[0]);
  return served;
}

void OwnXvfb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

bool OwnXvfb::restart() {
  if (display_.empty()) return false;
  stop();
  return start(display_.substr(1)) == display_.substr(1);
}

}  // namespace telvo::lib::testing
