#include "support/private_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace telvo::testing {

PrivateXvfb::PrivateXvfb(int depth, int width, int height) : PrivateXvfb(depth, width, height, {}) {}

PrivateXvfb::PrivateXvfb(int depth, int width, int height, std::vector<std::string> extra_arguments)
    : screen_(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth)),
      extra_(std::move(extra_arguments)) {
  const auto number = start({});
  if (!number.empty()) display_ = ":" + number;
}

PrivateXvfb::~PrivateXvfb() { stop(); }

std::string PrivateXvfb::start(const std::string& number) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Everything the child needs is made before the fork. The server never
  // resets when its last client leaves: a reset drops the connections made
  // while it runs.
  std::vector<std::string> args = {"Xvfb"};
  if (!number.empty()) args.push_back(":" + number);
  for (const std::string& arg : {std::string("-displayfd"), std::to_string(fds[1]), std::string("-screen"),
                                 std::string("0"), screen_, std::string("-nolisten"), std::string("tcp"), std::string("-noreset"),
                                 std::string("-br"), std::string("+extension"), std::string("RANDR"),
                                 std::string("+extension"), std::string("MIT-SHM"), std::string("+extension"),
                                 std::string("XTEST")}) {
    args.push_back(arg);
  }
  args.insert(args.end(), extra_.begin(), extra_.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return {};
  }
  // The server writes its display number and a line feed once it accepts
  // connections.
  std::string served;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') served += c;
  close(fds[0]);
  return served;
}

void PrivateXvfb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

bool PrivateXvfb::restart() {
  if (display_.empty()) return false;
  stop();
  // The number is free again once the old server has gone: SIGTERM leaves
  // no stale lock file behind.
  return start(display_.substr(1)) == display_.substr(1);
}

}  // namespace telvo::testing
