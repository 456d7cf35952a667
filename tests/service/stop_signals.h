// The service doubles' programs run until they are told to stop: SIGTERM,
// SIGINT or SIGHUP, taken by sigwait on the main thread. Block them first
// (before any thread starts, so that no other thread takes them), then wait.
#pragma once

#include <csignal>

#include <signal.h>

namespace telvo::testing {

class StopSignals {
public:
  // Blocks the stop signals for this thread and those it starts; a peer
  // that goes away never kills the program (SIGPIPE ignored).
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }
  // Returns once one of them arrives.
  void wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
  }

private:
  sigset_t set_;
};

}  // namespace telvo::testing
