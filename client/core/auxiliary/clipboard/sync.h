// The clipboard worker's state and steps, apart from its thread, so that
// they can be driven directly.
#pragma once

#include "auxiliary/clipboard/clipboard.h"
#include "auxiliary/clipboard/backend.h"

#include <chrono>
#include <optional>

namespace telvo::clipboard {

class ClipboardSync {
public:
  ClipboardSync(std::unique_ptr<ClipboardBackend> backend, common::Sender<SessionMessage> outgoing, Gate gate);

  // One request; false when the worker must end (outgoing channel closed).
  bool handle(const ClipboardRequest& request);
  // The 250 ms tick: polls when active.
  bool tick();

  bool active() const { return active_; }
  const std::optional<std::string>& last_seen() const { return last_seen_; }
  std::uint64_t counter() const { return counter_; }
  ClipboardBackend& backend() { return *backend_; }

private:
  bool gate_open();
  bool poll(bool forced);
  void read_failed(const std::string& error, bool forced);
  void apply(const ClipboardMessage& message);
  void adopt_marked_text();
  void adopt_current_text();
  void send_status(const std::string& text);

  std::unique_ptr<ClipboardBackend> backend_;
  common::Sender<SessionMessage> outgoing_;
  Gate gate_;
  bool active_ = false;
  std::optional<std::string> last_seen_;
  std::uint64_t counter_ = 0;
  bool was_foreground_;
  std::string last_read_error_;
};

inline constexpr std::chrono::milliseconds kPollInterval{250};

// The worker loop: requests as they come, a poll every 250 ms, and the
// backend's serving in between. Returns when every ClipboardWorker is gone or
// a send finds the outgoing channel closed.
void run_worker(ClipboardSync& sync, common::Receiver<ClipboardRequest>& requests);

}  // namespace telvo::clipboard
