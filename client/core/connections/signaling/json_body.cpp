#include "connections/signaling/json_body.h"

#include "connections/records/json_reader.h"

namespace telvo::signaling {

std::string encode_body(const nlohmann::json& value) {
  // nlohmann::json keeps object members in a std::map, so they come out in
  // ascending byte order.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> post_json(const SignalingClient& client, std::string_view path, const nlohmann::json& body,
                                 int timeout_seconds) {
  auto reply = run_on_worker(client, "POST", path, encode_body(body), timeout_seconds);
  if (!reply) return std::unexpected(reply.error());
  // The strict reader judges the reply first: its errors name the place, never
  // the text, so no part of a reply ends up in a message.
  if (auto checked = connections::parse_json(*reply); !checked) return std::unexpected(checked.error());
  auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  if (parsed.is_discarded()) return fail("Reply is not a JSON document");
  return parsed;
}

}  // namespace telvo::signaling
