// The Controller's route choice: the Host's direct candidates one after the
// other under one deadline, else the relay; the chosen route exposed as a
// listener on 127.0.0.1 into which the route's bridge connects once.
#pragma once

#include "client_cli/routes/candidate.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "connections/records/brokering.h"
#include "runtime/relay/abort_handle.h"
#include "runtime/relay/tunnel.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telvo::direct {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// All candidates together, each one's TCP connect, TLS and proof included.
inline constexpr std::chrono::seconds kCandidatesLimit{3};

inline constexpr std::string_view kNeedsCertificateText = "Direct mode requires a trusted certificate";

// A committed direct route: the bridge carries its TLS stream into
// `listener`.
struct DirectTunnel {
  tcp::acceptor listener;
  relay::AbortHandle bridge;
  std::uint16_t bridge_port = 0;  // local port of the bridge's connection
};

using RouteTunnel = std::variant<DirectTunnel, relay::RelayTunnel>;

struct RouteRequest {
  signaling::RelayCredentials relay;
  std::optional<signaling::DirectOffer> direct;
  // The file that holds the Host's certificate (DER), for the pinned TLS.
  std::optional<std::filesystem::path> certificate_file;
  // The data folder, whose client log gets the route line.
  std::filesystem::path root;
  std::string session_id;
  // Test seams.
  std::chrono::steady_clock::duration candidates_limit = kCandidatesLimit;
  relay::TunnelOptions tunnel;
};

// Chooses the route. Errors carry their own message first ("Direct route
// proof failed"), the cause behind it. Sets the route label and appends
// "session <id>: selected <route>" to the client log before returning a
// route. Cancelling the awaiting task abandons the attempt in progress.
asio::awaitable<common::Result<RouteTunnel>> select_route(RouteRequest request);

// The route's bridge connection on its listener (any other connection is
// closed), and the end of the route.
asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_route(RouteTunnel& route);
void abort_route(const RouteTunnel& route);
tcp::acceptor& route_listener(RouteTunnel& route);

// The direct route's bridge: connects `own` (bound by the caller to
// 127.0.0.1) to `listener` and copies both ways between that connection and
// the committed TLS stream. Reports nothing.
asio::awaitable<void> bridge_local(tcp::endpoint listener, tcp::socket own, ClientRoute stream);

// The offer's candidates as socket addresses, in order, once the offer
// passed signaling::validate_direct_offer (whose error is returned as is).
common::Result<std::vector<tcp::endpoint>> offer_candidates(const signaling::DirectOffer& offer);


}  // namespace telvo::direct
