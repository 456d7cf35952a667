#include "windows_host/agent/tests/support/greeter_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace telvo::windows_host::testing {
namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Connects with the greeter's authority (not the test's own).
Display* open_greeter(const std::string& display, const std::filesystem::path& authority) {
  const char* old = std::getenv("XAUTHORITY");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XAUTHORITY", authority.c_str(), 1);
  Display* d = XOpenDisplay(display.c_str());
  if (old != nullptr) {
    ::setenv("XAUTHORITY", saved.c_str(), 1);
  } else {
    ::unsetenv("XAUTHORITY");
  }
  return d;
}

}  // namespace

GreeterDisplay::GreeterDisplay(const std::filesystem::path& folder) : authority_(folder / "greeter.auth") {
  unsigned char bytes[16];
  (void)!::getrandom(bytes, sizeof bytes, 0);
  static const char* kHex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    cookie_.push_back(kHex[b >> 4]);
    cookie_.push_back(kHex[b & 15]);
  }
  // The server takes every cookie of the file; the client looks for its
  // display number, added once the server has chosen it.
  if (!run("xauth -q -f '" + authority_.string() + "' add :0 . " + cookie_)) return;
  if (start({})) run("xauth -q -f '" + authority_.string() + "' add " + display_ + " . " + cookie_);
}

GreeterDisplay::~GreeterDisplay() { stop(); }

bool GreeterDisplay::start(const std::string& number) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    if (number.empty()) {
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", authority_.c_str(), "-screen", "0", "640x480x24",
               "-nolisten", "tcp", "-noreset", "+extension", "XTEST", static_cast<char*>(nullptr));
    } else {
      ::execlp("Xvfb", "Xvfb", number.c_str(), "-displayfd", fd.c_str(), "-auth", authority_.c_str(), "-screen", "0",
               "640x480x24", "-nolisten", "tcp", "-noreset", "+extension", "XTEST", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return false;
  }
  std::string got;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') got += c;
  ::close(fds[0]);
  if (got.empty()) return false;
  display_ = ":" + got;
  return true;
}

void GreeterDisplay::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

bool GreeterDisplay::restart() {
  stop();
  // The old server's socket and lock file are gone once it has exited; a
  // new server may still find the number busy for a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (start(display_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool GreeterDisplay::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Display* d = open_greeter(display_, authority_);
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | b);
  XClearWindow(d, root);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool GreeterDisplay::pointer(int& x, int& y) {
  Display* d = open_greeter(display_, authority_);
  if (d == nullptr) return false;
  Window root_return, child;
  int wx, wy;
  unsigned mask;
  const bool ok = XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  return ok;
}

bool GreeterDisplay::key_down(unsigned long keysym) {
  Display* d = open_greeter(display_, authority_);
  if (d == nullptr) return false;
  const KeyCode code = XKeysymToKeycode(d, keysym);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace telvo::windows_host::testing
