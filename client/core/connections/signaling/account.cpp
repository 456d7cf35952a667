#include "connections/signaling/account.h"

#include "connections/records/brokering.h"
#include "connections/records/text.h"
#include "connections/signaling/json_body.h"

namespace telvo::signaling {
namespace {

constexpr int kShort = 3;

// The session token goes into the Authorization header of every later call
// and into the stored state: one that no header may carry, or longer than
// any stored state can hold, is refused when it arrives instead of breaking
// every call after it.
constexpr std::size_t kMaxSessionTokenBytes = 8192;

bool usable_session_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxSessionTokenBytes) return false;
  for (unsigned char c : token) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

Result<void> sign_in(SignalingClient& client, std::string session_token, const AccountUser& user) {
  if (!usable_session_token(session_token)) return fail("The service sent a sign-in this program cannot use");
  client.auth_session = std::move(session_token);
  client.last_account_name = user.name;
  client.last_account_email = user.email;
  client.user = user;
  return save_state(client);
}

}  // namespace

Result<void> request_otp(SignalingClient& client, std::string_view name, std::string_view email) {
  client.last_account_name = std::string(connections::trim_unicode(name));
  client.last_account_email = connections::ascii_lower(connections::trim_unicode(email));
  if (auto saved = save_state(client); !saved) return saved;
  auto sent = post_json(client, "/api/auth/otp/request",
                        {{"name", client.last_account_name}, {"email", client.last_account_email}}, 20);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

Result<AccountUser> verify_otp(SignalingClient& client, std::string_view email, std::string_view code) {
  auto reply = run_on_worker(client, "POST", "/api/auth/otp/verify",
                             encode_body({{"email", std::string(email)}, {"otp", std::string(code)}}), kShort);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_otp_verify_response(*reply);
  if (!decoded) return std::unexpected(decoded.error());
  if (auto saved = sign_in(client, std::move(decoded->session_token), decoded->user); !saved) {
    return std::unexpected(saved.error());
  }
  return decoded->user;
}

Result<SocialStart> start_social_login(SignalingClient& client, std::string_view provider) {
  auto reply = run_on_worker(client, "GET", "/api/auth/social/start?" + query_pair("provider", provider), "", kShort);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_social_start(*reply);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(*decoded);
}

Result<std::optional<AccountUser>> poll_social_login(SignalingClient& client, std::string_view flow_id) {
  auto reply = run_on_worker(client, "GET", "/api/auth/social/status?" + query_pair("flow", flow_id), "", kShort);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_social_status_response(*reply);
  if (!decoded) return std::unexpected(decoded.error());
  if (!decoded->complete) return std::optional<AccountUser>{};
  if (!decoded->user) return fail("Social login response omitted user");
  if (auto saved = sign_in(client, std::move(decoded->session_token), *decoded->user); !saved) {
    return std::unexpected(saved.error());
  }
  return decoded->user;
}

Result<void> logout(SignalingClient& client) {
  if (!client.auth_session.empty()) {
    auto sent = post_json(client, "/api/auth/logout", {{"session", client.auth_session}}, kShort);
    if (!sent) return std::unexpected(sent.error());
  }
  return sign_out_locally(client);
}

Result<void> revoke_all_sessions(SignalingClient& client) {
  auto sent = post_json(client, "/api/auth/sessions/revoke", {{"all", true}}, kShort);
  if (!sent) return std::unexpected(sent.error());
  return sign_out_locally(client);
}

Result<void> sign_out_locally(SignalingClient& client) {
  if (client.user) {
    client.last_account_name = client.user->name;
    client.last_account_email = client.user->email;
  }
  client.auth_session.clear();
  client.user.reset();
  return save_state(client);
}

Result<std::vector<RegisteredDevice>> list_account_devices(SignalingClient& client) {
  if (client.auth_session.empty()) return fail("Login required");
  auto reply = run_on_worker(client, "GET", "/api/devices/account", "", kShort);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_account_devices_response(*reply);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->devices);
}

}  // namespace telvo::signaling
