// The sign-in agent: this program in its agent role, started by the service
// for one login session. It connects to its private socket, attaches to the
// sign-in display, then answers the service's requests one at a time on one
// thread: the handshake (kind 1), frames of the sign-in display (3), input
// into it (4) and the release (5). It ends after a release, after 6 s
// without a request, or at any failure but rejected input on an unchanged
// display; every failure is a report with its stage.
#pragma once

#include "windows_host/agent/desktop.h"
#include "windows_host/pipe/protocol.h"

#include "capture/capture_error.h"
#include "input/input_error.h"

#include <chrono>
#include <memory>
#include <string>

namespace telvo::windows_host::agent {

// "OVRATelvoAgent." and exactly 32 hex digits of either case.
bool valid_agent_endpoint(std::string_view name);

// The stage of a failed capture (X calls are 36, as every other failure)
// and of a failed injection (an invalid event 47, anything else 38).
StartupStage capture_failure_stage(const capture::CaptureError& error);
StartupStage input_failure_stage(const input::InputError& error);

struct AgentTimings {
  std::chrono::milliseconds request_idle{6000};
  std::chrono::milliseconds handshake_after_failure{4000};
  std::chrono::milliseconds reply_write{4000};
  std::chrono::milliseconds before_frame{150};
};

// The agent role: waits for the service's go on the sync pipe, sets its
// parent-death signal and no_new_privs, checks its identity and endpoint,
// runs the agent and logs "agent_exit ..." when it fails.
PipeResult<void> run_agent_process(const std::string& pipe_name);

// The agent itself, with the display owners and timings given.
PipeResult<void> run_agent(const std::string& pipe_name, std::shared_ptr<DisplayOwners> owners,
                           const AgentTimings& timings = {});

}  // namespace telvo::windows_host::agent
