// The worker children and monitor threads of the real launcher: the
// session and host workers are `program` in those roles, the request polls
// run on threads of their own over copies of the launcher's service client,
// and everything they learn comes back as actions on the channel.
//
//   ProcessPorts ports(sender, [&] { return client; }, "/proc/self/exe");
//   ctx.ports = &ports;
#pragma once

#include "client_cli/launcher/dispatch.h"
#include "client_cli/launcher/monitors.h"
#include "connections/signaling/client.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace telvo::launcher {

// Posts that wait for room; a gone controller drops the action.
Post waiting_post(ActionSender sender);

class ProcessPorts final : public SessionPorts {
public:
  // `client` gives a copy of the launcher's service client, or none while
  // it could not be opened (the polls then start nothing).
  ProcessPorts(ActionSender sender, std::function<std::optional<signaling::SignalingClient>()> client,
               std::filesystem::path program);

  common::Result<std::unique_ptr<ChildInput>> spawn_session_worker(const std::filesystem::path& data_dir,
                                                                   const std::string& remote_id,
                                                                   const signaling::ConnectionStatus& status,
                                                                   const std::string& account_name,
                                                                   const std::string& account_email) override;
  common::Result<std::unique_ptr<ChildInput>> start_host_worker(const HostRequest& request) override;
  void poll_outgoing_request(const std::string& session_id, const std::string& remote_id) override;
  void poll_accepted_request(const std::string& session_id) override;
  void cancel_pending_request(const std::string& session_id) override;
  common::Result<std::string> host_certificate_hex(const std::filesystem::path& tls_dir) override;
  common::Result<void> lock_workstation() override;

private:
  ActionSender sender_;
  std::function<std::optional<signaling::SignalingClient>()> client_;
  std::filesystem::path program_;
};

}  // namespace telvo::launcher
