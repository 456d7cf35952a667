// The host worker's routes: the session listener (relay tunnel or the bind
// address), the optional direct route in front of it, the readiness line,
// and the Host session for the one approved Controller, raced against the
// worker's stop request.
//
// Include only in worker sources (pulls in Asio).
#pragma once

#include "client_cli/host/messages.h"
#include "client_cli/host/recording.h"
#include "client_cli/workers/stop_signal.h"
#include "common/error.h"
#include "connections/identity/credentials.h"
#include "connections/records/brokering.h"
#include "runtime/relay/abort_handle.h"
#include "transport/tls.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::lib {
struct HostEnvironment;
}

namespace telvo::direct {

inline constexpr std::string_view kDirectNeedsTlsText = "Direct mode requires host TLS";

struct HostDirectRoute {
  boost::asio::ip::tcp::acceptor listener;  // the loopback session listener
  signaling::DirectOffer offer;
  relay::AbortHandle acceptor;
};

// The direct route in front of `session_listener`: a second listener at
// `bind`, offered at this machine's IPv4 address. Nothing (and
// `session_listener` untouched) when that listener cannot be bound, the
// machine has no route, or the offer does not pass the offer check; on a
// route the session listener has moved into the acceptor task.
boost::asio::awaitable<common::Result<std::optional<HostDirectRoute>>> listen_direct(
    boost::asio::ip::tcp::acceptor& session_listener, std::string_view bind, std::string proof,
    tls::ServerConfigPtr tls);

}  // namespace telvo::direct

namespace telvo::launcher {

struct HostRouteInputs {
  std::string password;
  std::optional<std::string> direct_proof;
  std::optional<signaling::RelayCredentials> relay;
  std::optional<recording::RecordingConfig> recording;
  lib::HostPolicy policy;
  std::string bind;
  bool attended_once = false;
  tls::ServerConfigPtr tls;
  // Writes one readiness line (its line feed included) and flushes.
  std::function<common::Result<void>(std::string_view)> announce;
  // Null: the real machine.
  std::shared_ptr<const lib::HostEnvironment> environment;
};

// An address as the "Hosting on" line shows it: "127.0.0.1:9000", and an
// IPv6 address in brackets, "[::1]:37189".
std::string socket_address_text(const boost::asio::ip::tcp::endpoint& address);

// Success when the stop request came first or the Host session ended
// without error; otherwise the error of the route start or of the Host
// session. The stop request is watched from the readiness line on.
boost::asio::awaitable<common::Result<void>> run_host_routes(HostRouteInputs inputs, StopSignal stop);

}  // namespace telvo::launcher
