#include "capture/tests/support/private_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace telvo::capture::testing {

PrivateXvfb::PrivateXvfb(int depth) : depth_(depth) {
  const auto number = start({});
  if (!number.empty()) display_ = ":" + number;
}

std::string PrivateXvfb::start(const std::string& number) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const std::string screen = "1920x1080x" + std::to_string(depth_);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    const std::string name = ":" + number;
    if (number.empty()) {
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-br",
             "+extension", "RANDR", "+extension", "MIT-SHM", static_cast<char*>(nullptr));
    } else {
      execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-br", "+extension", "RANDR", "+extension", "MIT-SHM", static_cast<char*>(nullptr));
    }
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

bool PrivateXvfb::restart() {
  if (display_.empty()) return false;
  stop();
  // The number is free again once the old server has gone; a stale lock
  // file of a killed server is not left behind by SIGTERM.
  return start(display_.substr(1)) == display_.substr(1);
}

PrivateXvfb::~PrivateXvfb() { stop(); }

void PrivateXvfb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace telvo::capture::testing
