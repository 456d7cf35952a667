// The relay tunnel: one session's byte stream through the online service's
// relay, as a WebSocket over TLS, exposed inside the machine as a loopback
// TCP endpoint.
//
//   auto tunnel = co_await relay::open_tunnel(ticket);
//   if (!tunnel) ...tunnel.error().message()...
//   auto stream = co_await relay::accept_bridge(*tunnel);   // the relay stream
//   ...
//   tunnel->bridge.abort();                                  // route finished
//
// open_tunnel runs in the caller's task; when it succeeds the bridge task
// already runs, on a strand of the caller's executor, and connects once to
// the tunnel's listener. The tunnel never looks inside the bytes.
//
// Include only in route sources (pulls in Asio).
#pragma once

#include "common/error.h"
#include "connections/identity/credentials.h"
#include "runtime/relay/abort_handle.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace telvo::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::string_view kClientVersion = "0.2.5";
inline constexpr std::string_view kPlatform = "windows";

// The whole open: name resolution, TCP, TLS and the WebSocket handshake.
inline constexpr std::chrono::seconds kOpenLimit{15};
// Largest message (and frame) taken from the relay.
inline constexpr std::size_t kIncomingMessageLimit = 65536;
// Largest TCP read, and so largest binary message sent to the relay.
inline constexpr std::size_t kOutgoingMessageBytes = 32768;
// Bytes the bridge lets wait in the kernel on each side: the loopback's
// receive window and the relay socket's queue of unsent bytes.
inline constexpr int kBridgeBufferBytes = 256 * 1024;

inline constexpr std::string_view kInsecureRelayText = "Relay requires verified WSS";
inline constexpr std::string_view kNonBinaryText = "Relay sent a non-binary message";
inline constexpr std::string_view kOpenTimedOutText = "Relay tunnel open timed out";

struct RelayTunnel {
  // On 127.0.0.1 with a port the system chose; the owner accepts the
  // bridge's one connection on it (accept_bridge).
  tcp::acceptor listener;
  AbortHandle bridge;
  // Local port of the bridge's connection into `listener`.
  std::uint16_t bridge_port = 0;
};

struct TunnelOptions {
  // Test seam: the time limit of the open.
  std::chrono::steady_clock::duration open_limit = kOpenLimit;
};

// Opens the relay WebSocket for `ticket` and starts the bridge. Refuses
// anything but a "wss://" address before any network activity. The relay's
// certificate is checked against the system's trusted authorities, the
// same as the online service's https client (SSL_CERT_FILE and SSL_CERT_DIR
// replace them when set), and against the address's host name.
asio::awaitable<common::Result<RelayTunnel>> open_tunnel(signaling::RelayCredentials ticket,
                                                         TunnelOptions options = {});

// The bridge's connection on the tunnel's listener; every other connection
// that reaches the listener is closed.
asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_bridge(RelayTunnel& tunnel);

}  // namespace telvo::relay
