#include "client_cli/launcher/desktop.h"

#include "connections/records/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace telvo::launcher {

namespace {

constexpr const char* kRefusedAddress = "Only web addresses that begin with https:// can be opened";

bool is_loopback_host(std::string_view host) {
  if (connections::ascii_lower(host) == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &loopback, sizeof v6) == 0;
  }
  return false;
}

}  // namespace

common::Result<void> check_web_address(std::string_view url) {
  // No control characters or blanks: what reaches the browser is exactly
  // the address that was checked.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return common::fail(kRefusedAddress);
  }
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return common::fail(kRefusedAddress);
  const std::string scheme = connections::ascii_lower(url.substr(0, colon));
  if (scheme != "https" && scheme != "http") return common::fail(kRefusedAddress);

  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::fail(kRefusedAddress);
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return common::fail(kRefusedAddress);
  if (scheme == "http" && !is_loopback_host(host)) return common::fail(kRefusedAddress);
  return {};
}

}  // namespace telvo::launcher
