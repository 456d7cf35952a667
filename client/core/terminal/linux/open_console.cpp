#include <fcntl.h>
#include <unistd.h>

#include "terminal/console.h"
#include "terminal/linux/tty_console.h"

namespace telvo::terminal {

common::Result<ConsoleGuard> open_console(std::string_view title) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  pid_t window_process = -1;
  if (fd < 0) {
    // No controlling terminal (started from a desktop or a service): the
    // console gets a window of its own.
    auto window = open_terminal_window(title);
    if (!window) return std::unexpected(window.error());
    fd = window->fd;
    window_process = window->process;
  }
  auto device = open_tty_console(fd, title, window_process);
  if (!device) return std::unexpected(device.error());
  return ConsoleGuard{std::move(*device)};
}

}  // namespace telvo::terminal
