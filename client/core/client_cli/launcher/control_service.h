// The controller's online calls over the launcher's own signaling client.
//
//   auto client = signaling::open_client(data_dir);
//   SignalingControl control(*client);        // borrows; the client outlives it
//   ctx.service = &control;
#pragma once

#include "client_cli/launcher/dispatch.h"

namespace telvo::signaling {
struct SignalingClient;
}

namespace telvo::launcher {

class SignalingControl final : public ControlService {
public:
  explicit SignalingControl(signaling::SignalingClient& client) : client_(client) {}
  std::optional<std::string> registered_remote_id() override;
  std::string service_address() override;
  common::Result<signaling::ConnectionStatus> request_connection(std::string_view remote_id) override;
  common::Result<signaling::ConnectionStatus> connection_status(std::string_view session_id) override;
  common::Result<void> send_decision(std::string_view session_id, bool accepted, std::uint16_t port,
                                     std::string_view access_key) override;
  common::Result<void> accept_with_direct(std::string_view session_id, std::uint16_t port,
                                          std::string_view access_key, std::string_view certificate,
                                          const std::optional<signaling::DirectOffer>& direct) override;
  common::Result<void> send_connection_event(std::string_view session_id, std::string_view event,
                                             std::string_view reason) override;
  common::Result<signaling::RelayCredentials> tunnel_url(std::string_view session_id,
                                                         std::string_view role) override;
  common::Result<std::optional<std::string>> fetch_comment(std::string_view session_id) override;
  bool signed_in() override;
  signaling::Result<signaling::ClientUpdate> check_update() override;
  signaling::Result<connections::DeviceId> register_device() override;
  common::Result<std::vector<signaling::RegisteredDevice>> list_account_devices() override;
  common::Result<std::vector<signaling::IncomingRequest>> pending_requests() override;
  common::Result<std::vector<std::string>> query_presence(const std::vector<std::string>& device_ids) override;

private:
  signaling::SignalingClient& client_;
};

}  // namespace telvo::launcher
