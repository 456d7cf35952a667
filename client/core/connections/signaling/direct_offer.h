// The check of a Host's direct offer, applied before it is published and
// before its candidates are dialled.
#pragma once

#include "common/error.h"
#include "connections/records/brokering.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace telvo::signaling {

// One parsed candidate.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // "a.b.c.d:port" or "[v6]:port".
  std::string text() const;
  std::uint16_t port() const;
  bool is_v6() const { return storage.ss_family == AF_INET6; }
};

// Parses "a.b.c.d:port" or "[v6]:port" (nothing else).
common::Result<SocketAddress> parse_socket_address(std::string_view text);

// The offer's addresses in order, or "Invalid direct proof", "Invalid direct
// candidate count", "Invalid direct endpoint", "Forbidden direct endpoint",
// "Inconsistent direct endpoints". Forbidden: loopback, unspecified,
// multicast, broadcast and reserved IPv4, link-local, the cloud metadata
// address, ports below 1024, and IPv4 addresses in the IPv4-mapped and
// NAT64 (64:ff9b::/96) IPv6 forms are judged as IPv4.
common::Result<std::vector<SocketAddress>> validate_direct_offer(const DirectOffer& offer);

}  // namespace telvo::signaling
