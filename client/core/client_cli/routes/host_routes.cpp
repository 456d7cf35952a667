#include "client_cli/routes/host_routes.h"

#include "client_cli/host/bind_listener.h"
#include "client_cli/host/options.h"
#include "client_cli/routes/acceptor.h"
#include "client_cli/routes/local_address.h"
#include "client_cli/workers/records.h"
#include "connections/signaling/direct_offer.h"
#include "runtime/relay/tunnel.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

namespace telvo::direct {

namespace asio = boost::asio;

asio::awaitable<common::Result<std::optional<HostDirectRoute>>> listen_direct(tcp::acceptor& session_listener,
                                                                              std::string_view bind,
                                                                              std::string proof,
                                                                              tls::ServerConfigPtr tls) {
  using Route = std::optional<HostDirectRoute>;
  auto direct_listener = co_await main::bind_listener(bind);
  if (!direct_listener) co_return Route{};
  boost::system::error_code ec;
  const tcp::endpoint bound = direct_listener->local_endpoint(ec);
  if (ec) co_return common::fail(ec.message());
  auto address = local_ipv4(bound.port());
  if (!address) co_return Route{};
  signaling::DirectOffer offer{{address->address().to_string() + ":" + std::to_string(address->port())}, proof};
  if (!signaling::validate_direct_offer(offer)) co_return Route{};

  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor loopback(executor);
  const tcp::endpoint any_loopback(asio::ip::address_v4::loopback(), 0);
  loopback.open(any_loopback.protocol(), ec);
  if (!ec) loopback.bind(any_loopback, ec);
  if (!ec) loopback.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint session_address;
  if (!ec) session_address = loopback.local_endpoint(ec);
  if (ec) co_return common::fail(ec.message());

  DirectAcceptorInputs inputs{.direct_listener = std::move(*direct_listener),
                              .first_listener = std::move(session_listener),
                              .proof = std::move(proof),
                              .server_config = std::move(tls),
                              .session_address = session_address,
                              .limits = {},
                              .session_socket = std::nullopt};
  relay::AbortHandle acceptor = spawn_direct_acceptor(asio::make_strand(executor), std::move(inputs));
  co_return Route{HostDirectRoute{std::move(loopback), std::move(offer), std::move(acceptor)}};
}

}  // namespace telvo::direct

namespace telvo::launcher {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Aborts the background tasks of the routes when the route start returns,
// whichever way it returns.
struct RouteTasks {
  relay::AbortHandle acceptor;
  relay::AbortHandle relay_bridge;
  ~RouteTasks() {
    acceptor.abort();
    relay_bridge.abort();
  }
};

}  // namespace

std::string socket_address_text(const tcp::endpoint& address) {
  const std::string host = address.address().to_string();
  const std::string port = std::to_string(address.port());
  return address.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

asio::awaitable<common::Result<void>> run_host_routes(HostRouteInputs inputs, StopSignal stop) {
  RouteTasks tasks;
  std::optional<tcp::acceptor> session_listener;
  if (inputs.relay) {
    auto tunnel = co_await relay::open_tunnel(std::move(*inputs.relay));
    if (!tunnel) co_return std::unexpected(tunnel.error());
    tasks.relay_bridge = tunnel->bridge;
    session_listener.emplace(std::move(tunnel->listener));
  } else {
    auto bound = co_await main::bind_listener(inputs.bind);
    if (!bound) co_return std::unexpected(bound.error());
    session_listener.emplace(std::move(*bound));
  }

  std::optional<signaling::DirectOffer> offer;
  if (inputs.direct_proof) {
    if (!inputs.tls) co_return common::fail(std::string(direct::kDirectNeedsTlsText));
    auto route = co_await direct::listen_direct(*session_listener, inputs.bind, *inputs.direct_proof, inputs.tls);
    if (!route) co_return std::unexpected(route.error());
    if (*route) {
      tasks.acceptor = (*route)->acceptor;
      offer = std::move((*route)->offer);
      session_listener.emplace(std::move((*route)->listener));
    }
  }

  boost::system::error_code ec;
  const tcp::endpoint address = session_listener->local_endpoint(ec);
  if (ec) co_return common::fail(ec.message());
  const std::string address_text = address.address().to_string() + ":" + std::to_string(address.port());
  std::string line;
  if (offer) {
    line = "Host ready ";
    write_host_ready(line, HostReady{address_text, std::move(offer)});
  } else {
    line = "Hosting on " + socket_address_text(address);
  }
  line.push_back('\n');
  if (auto written = inputs.announce(line); !written) co_return std::unexpected(written.error());

  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (lib::accept_approved_controller(std::move(*session_listener), std::move(inputs.password),
                                                           inputs.policy, inputs.attended_once, inputs.tls,
                                                           std::move(inputs.recording),
                                                           std::move(inputs.environment)) ||
                           stop.wait());
  if (outcome.index() == 1) co_return common::Result<void>{};
  co_return std::get<0>(std::move(outcome));
}

}  // namespace telvo::launcher
