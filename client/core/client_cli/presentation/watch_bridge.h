// Between the present-watch child's queues and the attendee session: two
// threads pass commands and events on unchanged, note whether the session
// ever watched, and on stop cut the session off the child's queues, so the
// command reader's next send fails once the session is gone.
//
//   auto bridge = WatchBridge::start(line_events, line_commands);
//   start_watch(..., bridge->session_events(), bridge->session_commands());
//   ... the session runs ...
//   stop_watch(...); bridge->stop();        // joins both threads
#pragma once

#include "common/channel.h"
#include "presentation/watch/records.h"

#include <atomic>
#include <memory>
#include <thread>

namespace telvo::presentation {

class WatchBridge {
public:
  // The line side's ends: events go out on `events`, commands come in on
  // `commands`.
  WatchBridge(common::Sender<watch::WatchEvent> events, common::Receiver<watch::WatchCommand> commands);
  ~WatchBridge();
  WatchBridge(const WatchBridge&) = delete;
  WatchBridge& operator=(const WatchBridge&) = delete;

  // The session's ends, taken once.
  common::Sender<watch::WatchEvent> take_session_events();
  common::Receiver<watch::WatchCommand> take_session_commands();

  // Ends the command thread, and the event thread once every session
  // sender is gone; joins both. The line side's sender is released.
  void stop();

  // Whether a state event "watching" has passed to the line side.
  bool saw_watching() const { return watched_.load(); }

private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> watched_{false};
  common::Sender<watch::WatchEvent> session_events_;
  common::Receiver<watch::WatchCommand> session_commands_;
  std::thread events_thread_;
  std::thread commands_thread_;
};

}  // namespace telvo::presentation
