/*
 * Fetches the update notice through the client's worker and assembles the presentation service's
 * access data from the client's sign-in state. check_update stores its result in the client, while
 * presentation_credentials only reads from it.
 */
#include "connections/signaling/update.h"

#include "connections/signaling/download_page.h"
#include "connections/signaling/service_override.h"

namespace telvo::signaling {

Result<ClientUpdate> check_update(SignalingClient& client) {
  auto reply = run_on_worker(client, "GET", "/api/client/update", "", 10);
  if (!reply) return std::unexpected(reply.error());
  auto update = deserialize_client_update(*reply);
  if (!update) return std::unexpected(update.error());
  // Sizes are in bytes: a `latest` of 32 bytes passes and 33 fails. Failing here leaves the
  // client's previous notice in place.
  if (update->latest.size() > kMaxUpdateLatestBytes || update->message.size() > kMaxUpdateMessageBytes) {
    return fail("Invalid update notice");
  }
  // Replaces whatever address the reply carried.
  update->download_url = std::string(download_page());
  client.update_notice = *update;
  return std::move(*update);
}

Result<PresentationCredentials> presentation_credentials(const SignalingClient& client) {
  if (!client.user || client.auth_session.empty()) return fail("Sign in to use presentations");
  auto override_address =
      service_override("TELVO_PRESENTATION_URL", "TELVO_PRESENTATION_URL must be HTTPS or a loopback address");
  if (!override_address) return std::unexpected(override_address.error());
  std::string base;
  // The outer result reports a bad override; the inner optional is empty when there is none.
  if (*override_address) {
    base = **override_address;
  } else {
    if (!client.address.starts_with("https://")) return fail("Presentations require HTTPS signaling");
    base = client.address;
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  return PresentationCredentials{std::move(base), client.token, client.auth_session};
}

}  // namespace telvo::signaling
