// The service loop: owns the service socket, accepts each connecting
// telvo_cli, lets only verified clients through (at most four at once) and
// ends every client when the service is asked to stop.
//
// The service folder (/run/OVRATelvoHost, or TELVO_HOST_SERVICE_DIR in
// tests) stands for the pipe namespace: a lock file there makes a second
// copy fail to start, a socket file left by a dead copy is removed and a
// live one never is, and service.pid names the running service for the
// clients' server check. Each client is served on a thread of its own.
#pragma once

#include "windows_host/pipe/protocol.h"
#include "windows_host/security/client_check.h"
#include "windows_host/service/client_session.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace telvo::windows_host::service {

inline constexpr int kConnectionSlots = 4;
// Connections being verified at once; more are closed at acceptance.
inline constexpr int kVerificationSlots = 32;

struct ServiceConfig {
  security::ClientPolicy policy;
  std::shared_ptr<AgentLauncher> launcher;
  SessionTimings timings;
  // A verdict later than this after the acceptance is a rejection.
  std::chrono::milliseconds verify_limit{3000};
  // Called once the socket listens and service.pid is written, before
  // "service_started"; and when the stop begins.
  std::function<void()> on_ready;
  std::function<void()> on_stopping;
};

// Runs until `stop` is set (read at least every 200 ms); success when it
// stopped on request, else the error that ended it.
PipeResult<void> run_service(const ServiceConfig& config, const std::atomic<bool>& stop);

}  // namespace telvo::windows_host::service
