#include "windows_host/agent/tests/support/greeter_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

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

GreeterDisplay::GreeterDisplay(const std::filesystem::path& folder, Options options)
    : options_(std::move(options)), authority_(folder / "greeter.auth") {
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
  if (start(options_.display)) run("xauth -q -f '" + authority_.string() + "' add " + display_ + " . " + cookie_);
}

GreeterDisplay::~GreeterDisplay() {
  stop();
  release_number();
}

bool GreeterDisplay::start(const std::string& number) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // Everything that allocates happens before the fork.
  const std::string fd = std::to_string(fds[1]);
  std::vector<const char*> args{"Xvfb"};
  if (!number.empty()) args.push_back(number.c_str());
  args.insert(args.end(), {"-displayfd", fd.c_str(), "-screen", "0", options_.screen.c_str(), "-nolisten", "tcp",
                           "-noreset", "+extension", "XTEST"});
  if (!options_.abstract_socket) args.insert(args.end(), {"-nolisten", "local"});
  if (options_.uid == 0) args.insert(args.end(), {"-auth", authority_.c_str()});
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    if (!options_.cgroup_procs.empty()) {
      // "0": the writing process itself.
      const int procs = ::open(options_.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
      if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(125);
      ::close(procs);
    }
    if (options_.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(options_.uid, options_.uid, options_.uid) != 0 ||
                              ::setresuid(options_.uid, options_.uid, options_.uid) != 0)) {
      ::_exit(126);
    }
    ::execvp("Xvfb", const_cast<char* const*>(args.data()));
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
    hold_number();
  }
}

// A stopped greeter's display stays gone: this process takes the server's
// lock file for the number, in the X servers' own format, so that the next
// X server another test starts skips the number instead of being opened in
// the greeter's place.
void GreeterDisplay::hold_number() {
  if (display_.size() < 2) return;
  const std::string lock = "/tmp/.X" + display_.substr(1) + "-lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd < 0) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = n > 0 && ::write(fd, text, static_cast<std::size_t>(n)) == n;
  ::close(fd);
  if (written) {
    held_lock_ = lock;
  } else {
    ::unlink(lock.c_str());
  }
}

void GreeterDisplay::release_number() {
  if (held_lock_.empty()) return;
  ::unlink(held_lock_.c_str());
  held_lock_.clear();
}

bool GreeterDisplay::restart() {
  stop();
  release_number();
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
