// One verified client of the service pipe: read a request, check it and the
// client, perform it, write the reply, read the next. The handler owns at
// most one sign-in agent, which lives only while the connection lives.
#pragma once

#include "windows_host/pipe/protocol.h"
#include "windows_host/security/client_check.h"
#include "windows_host/service/leases.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace telvo::windows_host::service {

struct SessionTimings {
  std::chrono::milliseconds request_idle{6000};  // wait for each request
  std::chrono::milliseconds reply_write{4000};   // write each reply
  std::chrono::seconds console_repeat{5};        // one console attempt per this
  std::int64_t lease_seconds = 599;              // agent frames and input, after its verification
};

// What every handler shares with the service loop.
struct ClientContext {
  std::shared_ptr<security::SessionDirectory> sessions;
  SignInLeases leases;
  std::shared_ptr<AgentLauncher> launcher;
  SessionTimings timings;
};

// Lets the service loop end a handler from its own thread: the handler's
// waits on the client and on its agent fail at once, and it logs nothing
// more.
class TaskControl {
public:
  void cancel();
  bool cancelled() const { return cancelled_; }
  void set_client_fd(int fd);
  void set_agent_fd(int fd);

private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  int client_fd_ = -1;
  int agent_fd_ = -1;
};

// Serves until the connection ends; the error that ended it, if any.
PipeResult<void> serve_client(PipeStream& pipe, const security::VerifiedClient& client, const ClientContext& context,
                              TaskControl& control);

// serve_client, then (unless cancelled) the "connection_closed" line.
void client_task(PipeStream pipe, security::VerifiedClient client, const ClientContext& context,
                 TaskControl& control);

}  // namespace telvo::windows_host::service
