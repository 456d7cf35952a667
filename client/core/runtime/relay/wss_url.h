// The parts of a relay address that the WebSocket client needs.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::relay {

struct WssUrl {
  std::string host;       // name or address, IPv6 without brackets
  std::uint16_t port = 443;
  std::string authority;  // the Host header: host as written, ":port" when given
  std::string target;     // path and query; "/" when the address has none
  bool host_is_address = false;  // IPv4 or IPv6 literal
  bool secure = true;            // wss (TLS) rather than ws
};

// Parses "wss://host[:port][/path][?query][#fragment]" (lower-case scheme
// only). Refuses user information, an empty or malformed host, a port
// outside 1..65535 and any control character or blank.
common::Result<WssUrl> parse_wss_url(std::string_view url);
// The same for "ws://" (port 80 by default, `secure` false) and "wss://".
common::Result<WssUrl> parse_websocket_url(std::string_view url);

// Whether `value` may stand as an HTTP header value: every byte a tab or at
// least 0x20, and none 0x7F.
bool valid_header_value(std::string_view value);

}  // namespace telvo::relay
