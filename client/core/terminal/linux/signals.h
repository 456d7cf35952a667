// Signals of the local console on Linux, all turned into plain flags and a
// self-pipe so that no real work runs in a signal handler:
//  - SIGWINCH: a byte on the wake pipe; the input thread re-reads the size;
//  - SIGHUP, SIGTERM: the console's close request, a byte on the wake pipe,
//    and the clean-up window: the process ends by that signal 4.5 s later,
//    or as soon as the session's role marks its clean-up done;
//  - SIGINT, SIGQUIT: ignored while the console is open (their keys reach
//    the remote shell as bytes in raw mode; sent from outside they must not
//    end the session with the terminal left raw).
#pragma once

#include "common/error.h"

namespace telvo::terminal::signals {

// Installs the handlers (idempotent); the first call creates the pipe and
// the clean-up watcher.
common::Result<void> install();

// Puts back the SIGINT and SIGQUIT handling found by install().
void release();

// Readable when a signal arrived.
int wake_fd();
// Empties the wake pipe; true when a size change was among the signals.
bool drain_wake();

}  // namespace telvo::terminal::signals
