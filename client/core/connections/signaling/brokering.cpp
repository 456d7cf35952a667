#include "connections/signaling/brokering.h"

#include "connections/signaling/json_body.h"

#include <cstdlib>

namespace telvo::signaling {
namespace {

constexpr int kLimit = 3;

Result<void> post_ignored(const SignalingClient& client, std::string_view path, const nlohmann::json& body) {
  auto sent = post_json(client, path, body, kLimit);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

bool direct_tcp_enabled() {
  const char* value = std::getenv("TELVO_DIRECT_TCP");
  return value == nullptr || std::string_view(value) != "false";
}

}  // namespace

Result<ConnectionStatus> call_for_status(const SignalingClient& client, std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::json>& body) {
  const std::string bytes = method != "GET" && body ? encode_body(*body) : std::string();
  auto reply = run_on_worker(client, method, path, bytes, kLimit);
  if (!reply) return std::unexpected(reply.error());
  auto status = deserialize_connection_status(*reply);
  if (!status) return std::unexpected(status.error());
  return std::move(*status);
}

Result<ConnectionStatus> request_connection(SignalingClient& client, std::string_view target_id) {
  return call_for_status(client, "POST", "/api/connections/request",
                         nlohmann::json{{"token", client.token},
                                        {"targetID", std::string(target_id)},
                                        {"directTCP", direct_tcp_enabled()}});
}

Result<std::vector<IncomingRequest>> pending_requests(SignalingClient& client) {
  auto reply = run_on_worker(client, "GET", "/api/connections/pending", "", kLimit);
  if (!reply) return std::unexpected(reply.error());
  auto list = deserialize_pending_requests(*reply);
  if (!list) return std::unexpected(list.error());
  return std::move(*list);
}

Result<void> send_decision(SignalingClient& client, std::string_view session_id, bool accepted, std::uint16_t port,
                           std::string_view access_key) {
  return post_ignored(client, "/api/connections/decision",
                      {{"token", client.token},
                       {"sessionID", std::string(session_id)},
                       {"accepted", accepted},
                       {"port", port},
                       {"accessKey", std::string(access_key)}});
}

Result<void> accept_with_direct(SignalingClient& client, std::string_view session_id, std::uint16_t port,
                                std::string_view access_key, std::string_view certificate,
                                const std::optional<DirectOffer>& direct) {
  nlohmann::json offer = nullptr;
  if (direct) offer = {{"endpoints", direct->endpoints}, {"proof", direct->proof}};
  return post_ignored(client, "/api/connections/decision",
                      {{"token", client.token},
                       {"sessionID", std::string(session_id)},
                       {"accepted", true},
                       {"port", port},
                       {"accessKey", std::string(access_key)},
                       {"certificate", std::string(certificate)},
                       {"direct", offer}});
}

Result<ConnectionStatus> connection_status(SignalingClient& client, std::string_view session_id) {
  return call_for_status(client, "GET", "/api/connections/status?" + query_pair("session_id", session_id),
                         std::nullopt);
}

Result<void> send_connection_event(SignalingClient& client, std::string_view session_id, std::string_view event,
                                   std::string_view reason) {
  return post_ignored(client, "/api/connections/event",
                      {{"token", client.token},
                       {"sessionID", std::string(session_id)},
                       {"event", std::string(event)},
                       {"reason", std::string(reason)}});
}

Result<void> send_comment(SignalingClient& client, std::string_view session_id, std::string_view comment) {
  if (comment.size() > kMaxCommentBytes) return fail("Comment is too long");
  return post_ignored(client, "/api/connections/comment",
                      {{"token", client.token}, {"sessionID", std::string(session_id)}, {"comment", std::string(comment)}});
}

Result<std::optional<std::string>> fetch_comment(SignalingClient& client, std::string_view session_id) {
  auto reply =
      run_on_worker(client, "GET", "/api/connections/comment?" + query_pair("session_id", session_id), "", kLimit);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_comment_response(*reply);
  if (!decoded) return std::unexpected(decoded.error());
  if (!decoded->available) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(decoded->comment));
}

Result<RelayCredentials> tunnel_url(const SignalingClient& client, std::string_view session_id, std::string_view role) {
  constexpr std::string_view kHttps = "https://";
  if (!client.address.starts_with(kHttps)) return fail("Relay requires HTTPS signaling");
  RelayCredentials ticket;
  ticket.url = "wss://" + client.address.substr(kHttps.size()) + "/api/connections/tunnel";
  ticket.token = client.token;
  ticket.session_id = std::string(session_id);
  ticket.role = std::string(role);
  return ticket;
}

}  // namespace telvo::signaling
