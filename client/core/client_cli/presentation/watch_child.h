// The present-watch child: reads its secrets, starts the attendee session,
// runs the attendee window on this thread and exchanges lines with the
// launcher. The session and the window come in through WatchPorts.
//
//   auto done = run_watch(ports, WatchIo{0, 1});
//
// Before the role returns, the session has ended and the event writer is
// joined, also when the session or the window could not start.
#pragma once

#include "client_cli/presentation/child_threads.h"
#include "client_cli/presentation/lines.h"
#include "common/channel.h"
#include "common/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace telvo::presentation {

// The running attendee session as the child holds it.
class WatchSession {
public:
  virtual ~WatchSession() = default;
  // Ends the session and joins its threads; its event senders are gone
  // afterwards. Called once.
  virtual void stop() = 0;
  // After stop(): the error of a session that failed before it ever
  // watched (the service refused it, or the connection never came up).
  // The role ends with it as with a session that could not start.
  virtual std::optional<common::Error> failure_before_watching() const = 0;
};

struct WatchSetup {
  ChildSecrets secrets;
  common::Sender<watch::WatchEvent> events;
  common::Receiver<watch::WatchCommand> commands;
};

struct WatchPorts {
  // Creates the window event loop once the secrets are read; a failure
  // ends the role with that error.
  std::function<common::Result<void>()> prepare;
  // Starts the session. On a failure nothing that it started is left
  // running and it holds neither end of the two queues.
  std::function<common::Result<std::shared_ptr<WatchSession>>(WatchSetup)> start_session;
  // Opens the attendee window and runs its loop on this thread until the
  // window closes or the session has finished.
  std::function<common::Result<void>(const std::shared_ptr<WatchSession>& session,
                                     const std::optional<std::filesystem::path>& record_dir)>
      run_window;
  std::function<void(const std::string& title, const std::string& text)> message_box;
  std::function<void(nlohmann::json)> post_ui;
};

struct WatchIo {
  int in_fd = 0;
  int out_fd = 1;
};

common::Result<void> run_watch(const WatchPorts& ports, WatchIo io = {});

}  // namespace telvo::presentation
