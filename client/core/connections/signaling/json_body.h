// JSON bodies of the online service's requests and replies.
#pragma once

#include "connections/signaling/client.h"

#include <nlohmann/json.hpp>

#include <string>

namespace telvo::signaling {

// Compact JSON, object keys in ascending byte order; invalid UTF-8 in a text
// is replaced, never sent.
std::string encode_body(const nlohmann::json& value);

// POST `body` to `path`; the reply must be a JSON document (any value).
Result<nlohmann::json> post_json(const SignalingClient& client, std::string_view path, const nlohmann::json& body,
                                 int timeout_seconds);

}  // namespace telvo::signaling
