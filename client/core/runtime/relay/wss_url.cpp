#include "runtime/relay/wss_url.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace telvo::relay {

namespace {

struct Invalid {
  std::string_view message;
  std::unexpected<common::Error> operator()(std::string why) const {
    return std::unexpected(common::Error::caused_by(std::string(message), std::move(why)));
  }
};

// The address after its scheme; `default_port` when it names none.
common::Result<WssUrl> parse_after_scheme(std::string_view url, std::string_view scheme, std::uint16_t default_port,
                                          const Invalid& invalid);

}  // namespace

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

common::Result<WssUrl> parse_wss_url(std::string_view url) {
  const Invalid invalid{"Invalid relay URL"};
  if (!url.starts_with("wss://")) return invalid("the scheme is not wss");
  return parse_after_scheme(url, "wss://", 443, invalid);
}

common::Result<WssUrl> parse_websocket_url(std::string_view url) {
  const Invalid invalid{"Invalid WebSocket URL"};
  if (url.starts_with("wss://")) return parse_after_scheme(url, "wss://", 443, invalid);
  if (!url.starts_with("ws://")) return invalid("the scheme is neither ws nor wss");
  auto parsed = parse_after_scheme(url, "ws://", 80, invalid);
  if (parsed) parsed->secure = false;
  return parsed;
}

namespace {

common::Result<WssUrl> parse_after_scheme(std::string_view url, std::string_view scheme, std::uint16_t default_port,
                                          const Invalid& invalid) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return invalid("control character or blank in the address");
  }
  std::string_view rest = url.substr(scheme.size());
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return invalid("user information is not allowed");

  WssUrl out;
  out.port = default_port;
  out.authority = std::string(authority);
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid("unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return invalid("text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) return invalid("empty port");
    }
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return invalid("malformed IPv6 address");
    (void)address;
    out.host_is_address = true;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return invalid("empty port");
    }
    if (host.find_first_of("[]:") != std::string_view::npos) return invalid("malformed host");
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(std::string(host), ec);
    out.host_is_address = !ec;
  }
  if (host.empty()) return invalid("empty host");
  out.host = std::string(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || p != port.data() + port.size() || value == 0 || value > 65535) {
      return invalid("invalid port");
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  out.target = target.empty() ? std::string("/") : std::string(target);
  if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  return out;
}

}  // namespace

}  // namespace telvo::relay
