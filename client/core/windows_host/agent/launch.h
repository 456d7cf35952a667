// Starting a sign-in agent: this program again, in its agent role, as a
// child of the service.
//
// The child is started with posix_spawn and first waits on a sync pipe, so
// that it runs no code of its own before it is confined: into a cgroup of
// its own (cgroup v2, 256 MiB of memory and one process) where the service's
// cgroup is delegated to it, else with a 256 MiB address-space limit (the
// one-process rule is then lost). The agent itself sets a parent-death
// signal and no_new_privs before anything else. It reaches the service over
// a private socket "OVRATelvoAgent." + 32 random hex digits in the service
// folder, readable by root only, whose client must be the started agent.
#pragma once

#include "windows_host/security/enrollment.h"
#include "windows_host/service/leases.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace telvo::windows_host::agent {

inline constexpr const char* kAgentPipePrefix = "OVRATelvoAgent.";
inline constexpr std::uint64_t kAgentMemoryLimit = 0x10000000;  // 256 MiB

// The environment variables the service hands its agent: the sync pipe's
// descriptor and the login session it works for.
inline constexpr const char* kSyncFdVariable = "OVRA_AGENT_SYNC_FD";
inline constexpr const char* kSessionVariable = "OVRA_AGENT_SESSION";

// "OVRATelvoAgent." and 32 lower-case hex digits of a fresh random 128-bit
// value.
std::string random_agent_pipe_name();

struct LaunchOptions {
  std::filesystem::path program;                    // this program
  std::chrono::milliseconds connect_limit{4000};    // for the agent to connect
  bool try_cgroup = true;                           // false: address-space limit only
};

std::shared_ptr<service::AgentLauncher> agent_launcher(LaunchOptions options);

// The service's launcher: `program` is the running service program.
std::shared_ptr<service::AgentLauncher> service_agent_launcher(std::filesystem::path program,
                                                               const security::Enrollment& enrollment);

}  // namespace telvo::windows_host::agent
