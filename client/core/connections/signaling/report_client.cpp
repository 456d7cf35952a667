#include "connections/signaling/report_client.h"

#include "connections/records/brokering.h"
#include "connections/records/text.h"
#include "connections/signaling/json_body.h"
#include "connections/signaling/service_override.h"

namespace telvo::signaling {
namespace {

Result<nlohmann::json> post_report(const SignalingClient& client, std::string_view path, const nlohmann::json& body,
                                   int seconds) {
  auto reports = reports_client(client);
  if (!reports) return std::unexpected(reports.error());
  return post_json(*reports, path, body, seconds);
}

std::string clean_email(std::string_view email) {
  return connections::ascii_lower(connections::trim_unicode(email));
}

}  // namespace

Result<SignalingClient> reports_client(const SignalingClient& client) {
  auto override_address = service_override("TELVO_REPORTS_URL", "TELVO_REPORTS_URL must be HTTPS or a loopback address");
  if (!override_address) return std::unexpected(override_address.error());
  std::string base;
  if (*override_address) {
    base = **override_address;
  } else {
    if (!client.address.starts_with("https://")) return fail("Online reports require HTTPS signaling");
    base = client.address;
  }
  if (client.token.empty()) return fail("This PC is not registered yet");
  SignalingClient copy = client;
  copy.address = std::move(base);
  copy.auth_session.clear();
  copy.user.reset();
  return copy;
}

Result<std::uint64_t> upload_reports(const SignalingClient& client, const nlohmann::json& records) {
  auto reply = post_report(client, "/api/reports/upload", {{"records", records}}, 30);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_report_upload_response(reply->dump());
  if (!decoded) return std::unexpected(decoded.error());
  return decoded->accepted;
}

Result<std::uint64_t> forget_reports(const SignalingClient& client, bool delete_records) {
  auto reply = post_report(client, "/api/reports/forget", {{"deleteRecords", delete_records}}, 20);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_report_forget_response(reply->dump());
  if (!decoded) return std::unexpected(decoded.error());
  return decoded->deleted;
}

Result<void> request_report_code(const SignalingClient& client, std::string_view email) {
  auto reply = post_report(client, "/api/reports/confirm/request", {{"email", clean_email(email)}}, 20);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::string> verify_report_code(const SignalingClient& client, std::string_view email, std::string_view code,
                                       std::string_view device_name) {
  const nlohmann::json body = {{"email", clean_email(email)},
                               {"code", std::string(connections::trim_unicode(code))},
                               {"deviceName", std::string(device_name)}};
  auto reply = post_report(client, "/api/reports/confirm/verify", body, 3);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_confirm_verify_response(reply->dump());
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->email);
}

Result<nlohmann::json> send_activity_heartbeat(const SignalingClient& client, const nlohmann::json& body) {
  return post_report(client, "/api/reports/activity/heartbeat", body, 20);
}

}  // namespace telvo::signaling
