// The standard input of a presentation child as the launcher's controller
// writes it: lines go out on a thread of this object, so the controller
// never waits for a child to read.
//
//   auto input = std::make_unique<QueuedChildInput>(pipe_fd);
//   input->write_line(command);        // queued; an error when the child has stopped reading
//   input->write_state_line(ui_line);  // replaces a UI state line still waiting
//
// A child that reads slowly only delays its own lines. One that stops
// reading fills the queue: further command lines fail at once (the caller
// reports them; none is dropped silently), and the first such failure is
// logged.
#pragma once

#include "client_cli/launcher/presentation_actions.h"

#include <memory>

namespace telvo::launcher {

// Command lines that may wait for a child before later ones are refused.
inline constexpr std::size_t kMaxQueuedCommandLines = 64;
inline constexpr const char* kChildNotReading = "The presentation window is not responding";

class QueuedChildInput final : public ChildInput {
public:
  // Takes `fd`, the write end of the child's standard input.
  explicit QueuedChildInput(int fd);
  // Closes the pipe; lines not yet written are dropped.
  ~QueuedChildInput() override;
  QueuedChildInput(const QueuedChildInput&) = delete;
  QueuedChildInput& operator=(const QueuedChildInput&) = delete;

  // Never waits. Fails when the pipe has failed (the child's end is closed)
  // or when kMaxQueuedCommandLines lines already wait.
  common::Result<void> write_line(std::string_view line) override;
  // Never waits; a UI state line that has not started going out is
  // replaced by this one. Fails only when the pipe has failed.
  common::Result<void> write_state_line(std::string_view line) override;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace telvo::launcher
