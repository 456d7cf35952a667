#include "terminal/linux/tty_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "terminal/linux/signals.h"

namespace telvo::terminal {
namespace {

using common::errno_text;

class TtyConsole final : public ConsoleDevice {
public:
  TtyConsole(int fd, const termios& saved, pid_t window_process)
      : fd_(fd), saved_(saved), window_process_(window_process) {}
  ~TtyConsole() override {
    restore();
    ::close(fd_);
    if (window_process_ > 0) {
      ::kill(window_process_, SIGTERM);
      ::waitpid(window_process_, nullptr, 0);
    }
  }

  WindowSize window_size() override {
    winsize ws{};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
      return WindowSize{80, 24};
    }
    return WindowSize{std::min<std::uint16_t>(ws.ws_col, 1000), std::min<std::uint16_t>(ws.ws_row, 500)};
  }

  Input read_input(std::chrono::milliseconds timeout) override {
    Input input;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {signals::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready <= 0) return input;  // timeout, or interrupted by a signal
    if (fds[1].revents & POLLIN) input.size_changed = signals::drain_wake();
    if (fds[0].revents & POLLIN) {
      std::uint8_t buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        input.bytes.assign(buffer, buffer + n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        input.failed = true;
        // End of input or EIO: the other side of the terminal is gone, the
        // window was closed (in raw mode a read never returns 0 otherwise).
        input.hung_up = n == 0 || errno == EIO;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      input.failed = true;
      input.hung_up = (fds[0].revents & POLLHUP) != 0;
    }
    return input;
  }

  bool write_output(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        pollfd out{fd_, POLLOUT, 0};
        ::poll(&out, 1, 200);
      } else {
        return false;
      }
    }
    return true;
  }

  void wait_for_key() override {
    while (!console::close_requested()) {
      pollfd in{fd_, POLLIN, 0};
      const int ready = ::poll(&in, 1, 200);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      if (ready == 0) continue;
      std::uint8_t key;
      ::read(fd_, &key, 1);  // a key press, or a failure: either ends the wait
      return;
    }
  }

  bool allocated() const override { return window_process_ > 0; }

  void restore() override {
    std::call_once(restored_, [this] {
      ::tcsetattr(fd_, TCSANOW, &saved_);
      signals::release();
    });
  }

  bool enter_raw_mode() {
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }

  void set_title(std::string_view title) {
    // Control characters would end the title sequence early and reach the
    // terminal as commands.
    std::string sequence = "\x1b]0;";
    for (char c : title) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != 0x7F) sequence.push_back(c);
    }
    sequence.push_back('\x07');
    write_output(reinterpret_cast<const std::uint8_t*>(sequence.data()), sequence.size());
  }

private:
  const int fd_;
  const termios saved_;
  const pid_t window_process_;
  std::once_flag restored_;
};

}  // namespace

common::Result<std::shared_ptr<ConsoleDevice>> open_tty_console(int fd, std::string_view title,
                                                                pid_t window_process) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    const std::string text = errno_text(errno);
    ::close(fd);
    return common::fail("Cannot open the console: " + text);
  }
  console::reset_flags();
  if (auto installed = signals::install(); !installed) {
    ::close(fd);
    return std::unexpected(installed.error());
  }
  auto console = std::make_shared<TtyConsole>(fd, saved, window_process);
  console->set_title(title);
  if (!console->enter_raw_mode()) {
    const std::string text = errno_text(errno);
    console->restore();
    return common::fail("This terminal does not support raw input: " + text);
  }
  return console;
}

}  // namespace telvo::terminal
