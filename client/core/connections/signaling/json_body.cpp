#include "connections/signaling/json_body.h"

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
  try {
    return nlohmann::json::parse(*reply);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace telvo::signaling
