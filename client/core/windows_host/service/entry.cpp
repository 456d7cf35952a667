#include "windows_host/service/entry.h"

#include "windows_host/agent/agent.h"
#include "windows_host/agent/launch.h"
#include "windows_host/security/enrollment.h"
#include "windows_host/service/service_loop.h"

#include <signal.h>
#include <systemd/sd-daemon.h>

namespace telvo::windows_host::service {

std::atomic<bool>& stop_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void control_handler(int) { stop_requested().store(true); }

PipeResult<void> dispatch_role(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "service") return service_main();
  if (args.size() == 3 && args[0] == "agent" && args[1] == "--pipe") return agent::run_agent_process(args[2]);
  return std::unexpected(PipeError::message(kRefusal));
}

PipeResult<void> service_main() {
  struct sigaction action {};
  action.sa_handler = control_handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (auto r = security::require_system_identity(); !r) return r;
  auto enrollment = security::load_enrollment();
  if (!enrollment) return std::unexpected(enrollment.error());
  auto installation = security::locate_installation();
  if (!installation) return std::unexpected(installation.error());

  ServiceConfig config;
  config.policy.enrollment = *enrollment;
  config.policy.host_program = installation->host_program;
  config.policy.sessions = security::logind_sessions();
  config.launcher = agent::service_agent_launcher(installation->service_program, *enrollment);
  config.on_ready = [] { sd_notify(0, "READY=1"); };
  config.on_stopping = [] { sd_notify(0, "STOPPING=1"); };
  return run_service(config, stop_requested());
}

}  // namespace telvo::windows_host::service
