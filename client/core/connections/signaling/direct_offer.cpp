/*
 * Parses numeric socket addresses and checks a direct connection offer before its endpoints are
 * handed on. parse_socket_address turns text into a SocketAddress, whose is_v6() then decides how
 * port(), text() and the checks read its storage. validate_direct_offer tests the proof, the
 * number of endpoints and then each endpoint in order, and returns either the full list or the
 * first error.
 */
#include "connections/signaling/direct_offer.h"

#include <arpa/inet.h>

#include <cstring>

namespace telvo::signaling {
namespace {

// Takes digits only, so "+80" and " 80" fail. Five digits keep the value at 99999 or less, so it
// cannot overflow before the range test, which refuses "70000". Zero is accepted here and left to
// the callers.
common::Result<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return common::fail("invalid socket address syntax");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return common::fail("invalid socket address syntax");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return common::fail("invalid socket address syntax");
  return static_cast<std::uint16_t>(value);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes are in network order, so a[0] is the first number of the address. Refused are 0.x,
// loopback 127.x, link-local 169.254.x and everything from 224 up (multicast, reserved,
// broadcast); private ranges such as 10.x and 192.168.x pass.
bool forbidden_v4(const std::uint8_t* a) {
  return a[0] == 0 || a[0] == 127 || a[0] >= 224 || (a[0] == 169 && a[1] == 254);
}

bool forbidden(const SocketAddress& address) {
  if (address.port() < 1024) return true;
  if (!address.is_v6()) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    return forbidden_v4(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr.s_addr));
  }
  const auto& a = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  const std::uint8_t* b = a.s6_addr;
  // IPv4 addresses written in IPv6 form are judged as IPv4: ::ffff:a.b.c.d
  // and the NAT64 prefix 64:ff9b::/96, through which 64:ff9b::7f00:1 reaches
  // 127.0.0.1.
  static constexpr std::uint8_t kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (IN6_IS_ADDR_V4MAPPED(&a) || std::memcmp(b, kNat64, sizeof kNat64) == 0) return forbidden_v4(b + 12);
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return true;
  if (b[0] == 0xff) return true;                        // multicast
  // The mask keeps the top two bits of the second byte, which completes the ten-bit prefix: fe80
  // to febf match, fec0 does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local fe80::/10
  in6_addr metadata{};
  // Refused by exact match only; other unique local addresses under fd00::/8 pass.
  inet_pton(AF_INET6, "fd00:ec2::254", &metadata);
  return std::memcmp(b, metadata.s6_addr, 16) == 0;
}

// Compares parsed fields, so two spellings of one address are equal, and unused bytes of the
// storage play no part.
bool same_endpoint(const SocketAddress& x, const SocketAddress& y) {
  if (x.storage.ss_family != y.storage.ss_family) return false;
  if (x.is_v6()) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&x.storage);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&y.storage);
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0 && a->sin6_port == b->sin6_port &&
           a->sin6_flowinfo == b->sin6_flowinfo && a->sin6_scope_id == b->sin6_scope_id;
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&x.storage);
  const auto* b = reinterpret_cast<const sockaddr_in*>(&y.storage);
  return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
}

}  // namespace

std::string SocketAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (is_v6()) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
    // The brackets keep the colons of the address apart from the one before the port, and let
    // parse_socket_address read the text again.
    return "[" + std::string(buffer) + "]:" + std::to_string(port());
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
  inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
  return std::string(buffer) + ":" + std::to_string(port());
}

std::uint16_t SocketAddress::port() const {
  if (is_v6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

common::Result<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (text.starts_with("[")) {
    const std::size_t close = text.find(']');
    // The bound is tested before the character after the bracket is read. "[::1]" fails here, and
    // "[::1]:" fails in parse_port on the empty text.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return common::fail("invalid socket address syntax");
    }
    const std::string host(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::unexpected(port.error());
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return common::fail("invalid socket address syntax");
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  const std::size_t colon = text.find(':');
  // Exactly one colon is allowed, so an IPv6 address without brackets is refused rather than split
  // at a wrong place.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return common::fail("invalid socket address syntax");
  }
  const std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected(port.error());
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return common::fail("invalid socket address syntax");
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  out.length = sizeof(sockaddr_in);
  return out;
}

common::Result<std::vector<SocketAddress>> validate_direct_offer(const DirectOffer& offer) {
  // Checks only the form of the proof: 64 hexadecimal digits of either case.
  if (offer.proof.size() != 64) return common::fail("Invalid direct proof");
  for (char c : offer.proof) {
    if (!is_hex(c)) return common::fail("Invalid direct proof");
  }
  if (offer.endpoints.empty() || offer.endpoints.size() > 4) return common::fail("Invalid direct candidate count");
  std::vector<SocketAddress> out;
  for (const std::string& text : offer.endpoints) {
    auto address = parse_socket_address(text);
    if (!address) return common::fail("Invalid direct endpoint", address.error());
    if (forbidden(*address)) return common::fail("Forbidden direct endpoint");
    if (!out.empty()) {
      // Comparing with the first endpoint is enough, since every later one in the list has already
      // matched it.
      if (address->port() != out.front().port()) return common::fail("Inconsistent direct endpoints");
      for (const SocketAddress& earlier : out) {
        if (same_endpoint(earlier, *address)) return common::fail("Inconsistent direct endpoints");
      }
    }
    out.push_back(*address);
  }
  return out;
}

}  // namespace telvo::signaling
