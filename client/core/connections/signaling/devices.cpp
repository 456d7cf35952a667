/*
 * Registers and unregisters this installation with the online service, asks which devices are
 * online and turns a device ID into a network endpoint. Each call blocks for one exchange, and
 * replies that carry data are decoded and checked before anything is returned. Registration also
 * keeps the client's state in step: it stores the Remote ID, the update notice and the effect of
 * an expired sign-in.
 */
#include "connections/signaling/devices.h"

#include "connections/records/brokering.h"
#include "connections/signaling/account.h"
#include "connections/signaling/computer_name.h"
#include "connections/signaling/direct_offer.h"
#include "connections/signaling/json_body.h"

#include <arpa/inet.h>


namespace telvo::signaling {
namespace {

constexpr std::size_t kMaxNameCharacters = 128;

}  // namespace

std::string registration_name() { return computer_name(kMaxNameCharacters).value_or("Remote computer"); }

Result<connections::DeviceId> register_device(SignalingClient& client, std::uint16_t port) {
  const nlohmann::json body = {
      {"token", client.token}, {"port", port}, {"name", registration_name()}, {"session", client.auth_session}};
  auto reply = run_on_worker(client, "POST", "/api/devices/register", encode_body(body), 10);
  if (!reply) {
    if (const ClientUpdate* update = reply.error().update()) client.update_notice = *update;
    // If the local sign-out fails, its error is returned in place of the expired login.
    if (is_login_expired(reply.error())) {
      if (auto out = sign_out_locally(client); !out) return std::unexpected(out.error());
    }
    return std::unexpected(reply.error());
  }
  auto doc = connections::parse_json(*reply);
  if (!doc) return std::unexpected(doc.error());
  static constexpr std::string_view kKeys[] = {"id"};
  auto fields = connections::RecordFields::gather(*doc, "RegisterResponse", kKeys);
  if (!fields) return std::unexpected(fields.error());
  auto text = fields->text(0);
  if (!text) return std::unexpected(text.error());
  // The length is tested on the raw text, before parsing. A reply refused here leaves the client's
  // earlier ID in place.
  if (text->size() != 9) return fail("API did not return a nine-digit ID");
  auto id = connections::parse_device_id(*text);
  if (!id || !id->is_remote_id()) return fail("API did not return a nine-digit ID");
  // Registering again with the same ID ends here, without taking the state lock or writing to
  // disk.
  if (client.id == *id) return *id;
  client.id = *id;
  if (auto saved = save_state(client); !saved) return std::unexpected(saved.error());
  return *id;
}

// Only tells the service; this function does not clear the Remote ID held in the client.
Result<void> unregister_device(SignalingClient& client) {
  auto sent = post_json(client, "/api/devices/unregister", {{"token", client.token}, {"session", client.auth_session}},
                        3);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

Result<std::vector<std::string>> query_presence(SignalingClient& client, const std::vector<std::string>& device_ids) {
  const nlohmann::json body = {{"token", client.token}, {"deviceIDs", device_ids}};
  auto reply = run_on_worker(client, "POST", "/api/devices/presence", encode_body(body), 3);
  if (!reply) return std::unexpected(reply.error());
  auto doc = connections::parse_json(*reply);
  if (!doc) return std::unexpected(doc.error());
  static constexpr std::string_view kKeys[] = {"online"};
  auto fields = connections::RecordFields::gather(*doc, "PresenceResponse", kKeys);
  if (!fields) return std::unexpected(fields.error());
  auto online = fields->field<std::vector<std::string>>(0, [](const connections::JsonValue& v) {
    return connections::read_list<std::string>(v, connections::read_text);
  });
  if (!online) return std::unexpected(online.error());
  return std::move(*online);
}

// The endpoint has to be a numeric address with a port, as host names fail to parse. It is
// returned rewritten from its parsed form, so "[2001:db8:0:0:0:0:0:1]:5000" comes back as
// "[2001:db8::1]:5000".
Result<std::string> resolve_device(SignalingClient& client, std::string_view device_id) {
  auto reply = run_on_worker(client, "GET", "/api/devices/resolve?" + query_pair("id", device_id), "", 3);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = deserialize_resolve_response(*reply);
  if (!decoded) return std::unexpected(decoded.error());
  auto address = parse_socket_address(decoded->endpoint);
  if (!address) return std::unexpected(address.error());
  bool unspecified = false;
  if (address->is_v6()) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address->storage);
    unspecified = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address->storage);
    unspecified = v4->sin_addr.s_addr == 0;
  }
  if (address->port() == 0 || unspecified) return fail("Invalid host endpoint");
  return address->text();
}

}  // namespace telvo::signaling
