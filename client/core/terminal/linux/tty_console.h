// The local console on Linux: the process's controlling terminal (/dev/tty),
// or, when the process has none, a new xterm window on a pseudo-terminal.
//
// The terminal is put in raw mode (no line editing, echo, signal keys,
// extended input, flow control, CR translation or output processing), so
// Ctrl+C reaches the remote shell as the byte 03. The size comes from
// TIOCGWINSZ, and SIGWINCH reaches the input thread through a self-pipe.
// SIGHUP and SIGTERM are a close request: the session ends without a closing
// message, and the process is given 4.5 s (or until the session's role marks
// its clean-up done) before it is ended by the signal after all.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "common/error.h"
#include "terminal/console.h"

namespace telvo::terminal {

// Takes ownership of `fd`, a terminal. `window_process` (or -1) is the
// terminal window made for this session: the console then waits for a key
// before it closes, and ends that process when the last user lets go.
common::Result<std::shared_ptr<ConsoleDevice>> open_tty_console(int fd, std::string_view title,
                                                                pid_t window_process);

// A new xterm window on a pseudo-terminal: the terminal's descriptor and the
// window's process.
struct TerminalWindow {
  int fd = -1;
  pid_t process = -1;
};
common::Result<TerminalWindow> open_terminal_window(std::string_view title);

}  // namespace telvo::terminal
