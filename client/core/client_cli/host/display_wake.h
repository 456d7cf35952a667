// Display wake and show desktop on the Host machine's own display.
//
// wake_host_display keeps the screen saver and display power saving away for
// the length of a session, from a thread of its own ("host-display-wake")
// with its own X connection; dropping the guard lets them return.
// show_host_desktop minimises the visible application windows at the start
// of a controllable session so that the Controller sees the desktop.
#pragma once

#include "common/error.h"

#include <memory>
#include <optional>

namespace telvo::lib {

class DisplayWakeGuard {
public:
  struct State;
  explicit DisplayWakeGuard(std::shared_ptr<State> state);
  DisplayWakeGuard(DisplayWakeGuard&&) noexcept = default;
  DisplayWakeGuard& operator=(DisplayWakeGuard&&) noexcept = default;
  // Signals the wake thread to drop its requirement and end; does not wait.
  ~DisplayWakeGuard();

private:
  std::shared_ptr<State> state_;
};

// No guard when `skip` is set (a synthetic display); an error when the wake
// thread could not take hold of the display.
common::Result<std::optional<DisplayWakeGuard>> wake_host_display(bool skip);

// Blocking; run it on a blocking thread.
common::Result<void> show_host_desktop();

}  // namespace telvo::lib
