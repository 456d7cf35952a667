// Who owns the other end of a loopback TCP connection. The file manager's
// API serves only its own user: a connection whose client socket belongs to
// another local user is refused as soon as it is accepted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace telvo::file_browser {

// One accepted connection as the server sees it; addresses and ports in
// host byte order.
struct LoopbackPair {
  std::uint32_t peer_address = 0;
  std::uint16_t peer_port = 0;
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
};

// The uid owning the peer's socket, or nullopt when it cannot be told.
using PeerOwnerLookup = std::function<std::optional<uid_t>(const LoopbackPair&)>;

// Looks the peer's socket up in the system's IPv4 TCP socket table (the
// socket whose local end is the peer and whose remote end is us).
std::optional<uid_t> loopback_peer_owner(const LoopbackPair& pair);

// The same search in the text of such a table (the format of
// /proc/net/tcp): the uid of the line whose local address is the peer and
// whose remote address is the server's end.
std::optional<uid_t> find_peer_owner(std::string_view table, const LoopbackPair& pair);

}  // namespace telvo::file_browser
