#include "client_cli/launcher/control_service.h"

#include "connections/signaling/account.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/client.h"
#include "connections/signaling/devices.h"
#include "connections/signaling/update.h"

namespace telvo::launcher {

namespace {

template <typename T>
common::Result<T> plain(signaling::Result<T> r) {
  if (!r) return std::unexpected(common::Error(r.error()));
  return std::move(*r);
}

common::Result<void> plain(signaling::Result<void> r) {
  if (!r) return std::unexpected(common::Error(r.error()));
  return {};
}

}  // namespace

std::optional<std::string> SignalingControl::registered_remote_id() {
  if (!client_.id) return std::nullopt;
  return client_.id->text();
}

std::string SignalingControl::service_address() { return client_.address; }

common::Result<signaling::ConnectionStatus> SignalingControl::request_connection(std::string_view remote_id) {
  return plain(signaling::request_connection(client_, remote_id));
}

common::Result<signaling::ConnectionStatus> SignalingControl::connection_status(std::string_view session_id) {
  return plain(signaling::connection_status(client_, session_id));
}

common::Result<void> SignalingControl::send_decision(std::string_view session_id, bool accepted, std::uint16_t port,
                                                     std::string_view access_key) {
  return plain(signaling::send_decision(client_, session_id, accepted, port, access_key));
}

common::Result<void> SignalingControl::accept_with_direct(std::string_view session_id, std::uint16_t port,
                                                          std::string_view access_key, std::string_view certificate,
                                                          const std::optional<signaling::DirectOffer>& direct) {
  return plain(signaling::accept_with_direct(client_, session_id, port, access_key, certificate, direct));
}

common::Result<void> SignalingControl::send_connection_event(std::string_view session_id, std::string_view event,
                                                             std::string_view reason) {
  return plain(signaling::send_connection_event(client_, session_id, event, reason));
}

common::Result<signaling::RelayCredentials> SignalingControl::tunnel_url(std::string_view session_id,
                                                                         std::string_view role) {
  return plain(signaling::tunnel_url(client_, session_id, role));
}

common::Result<std::optional<std::string>> SignalingControl::fetch_comment(std::string_view session_id) {
  return plain(signaling::fetch_comment(client_, session_id));
}

bool SignalingControl::signed_in() { return !client_.auth_session.empty() && client_.user.has_value(); }

signaling::Result<signaling::ClientUpdate> SignalingControl::check_update() {
  return signaling::check_update(client_);
}

signaling::Result<connections::DeviceId> SignalingControl::register_device() {
  return signaling::register_device(client_, 0);
}

common::Result<std::vector<signaling::RegisteredDevice>> SignalingControl::list_account_devices() {
  return plain(signaling::list_account_devices(client_));
}

common::Result<std::vector<signaling::IncomingRequest>> SignalingControl::pending_requests() {
  return plain(signaling::pending_requests(client_));
}

common::Result<std::vector<std::string>> SignalingControl::query_presence(const std::vector<std::string>& ids) {
  return plain(signaling::query_presence(client_, ids));
}

}  // namespace telvo::launcher
