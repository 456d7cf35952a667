// The machine's own IPv4 address on its default route, as a candidate
// address for direct routes.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>

namespace telvo::direct {

// The local address the system would use to reach the outside (found by
// connecting a UDP socket, which sends nothing) with `port`; nothing when
// the machine has no route.
std::optional<boost::asio::ip::tcp::endpoint> local_ipv4(std::uint16_t port);

}  // namespace telvo::direct
