// The window event loop of a presentation child and its proxy. The loop
// belongs to the thread that created it; the proxy, which posts the pages'
// messages and the launcher's UI state to the loop, may be copied to and
// used from any thread.
//
//   auto loop = create_event_loop();          // once, before any window
//   reader_thread: loop->proxy().send(AppStateEvent{state});
//   loop->run(handler, std::chrono::milliseconds(40));
#pragma once

#include "client_cli/presentation_ui/page_bridge.h"
#include "common/error.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace telvo::presentation_ui {

// A text that a page posted, with the role of the page.
struct PageEvent {
  Role role = Role::Toolbar;
  std::string text;
};
// The "state" of a launcher UI state line.
struct AppStateEvent {
  nlohmann::json state;
};
using PresentationWindowEvent = std::variant<PageEvent, AppStateEvent>;

class EventLoopProxy {
public:
  // Posts the event and wakes the loop; false (the event dropped) once the
  // loop has ended.
  bool send(PresentationWindowEvent event) const;

  struct Shared;
  std::shared_ptr<Shared> shared;
};

// What a loop runs: its events and its wake-ups.
class LoopHandler {
public:
  virtual ~LoopHandler() = default;
  virtual void event(PresentationWindowEvent event) = 0;
  // The wake-up of the loop's timer, and the end of a batch of events.
  virtual void tick() = 0;
};

class EventLoop {
public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  EventLoopProxy proxy() const { return proxy_; }

  // Runs until exit(): the handler gets every posted event in order, then a
  // tick, and a tick at least every `wake`.
  void run(LoopHandler& handler, std::chrono::milliseconds wake);
  // Ends run() after the current call; later events are dropped unread.
  void exit();
  bool exiting() const;

private:
  EventLoopProxy proxy_;
};

// The loop of this process's windows, on a display opened for it. A process
// that has one ignores SIGPIPE, so that a line its windows cannot write to a
// launcher that has gone fails instead of ending the process.
common::Result<std::unique_ptr<EventLoop>> create_event_loop();

}  // namespace telvo::presentation_ui
