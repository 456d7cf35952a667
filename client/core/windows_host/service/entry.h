// The program entry of ovra_windows_host: the choice of role, the service
// role's main routine and its stop request.
//
// On Linux the service is a systemd unit of Type=notify: the main routine
// runs in the foreground (the same when started by hand), tells systemd
// READY=1 once the socket listens and STOPPING=1 when a stop begins; SIGTERM
// (and SIGINT) is the stop request.
#pragma once

#include "windows_host/pipe/protocol.h"

#include <atomic>
#include <string>
#include <vector>

namespace telvo::windows_host::service {

inline constexpr const char* kRefusal = "This component runs only through the enrolled Windows service.";

// The process-wide stop flag; set by control_handler, never cleared.
std::atomic<bool>& stop_requested();

// The stop request: a signal handler for SIGTERM and SIGINT.
void control_handler(int signal_number);

// Runs the role the arguments (after the program name) name: exactly
// "service", or exactly "agent" "--pipe" <name>; anything else is refused.
PipeResult<void> dispatch_role(const std::vector<std::string>& args);

// The service role: identity, enrollment, then the service loop.
PipeResult<void> service_main();

}  // namespace telvo::windows_host::service
