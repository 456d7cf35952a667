#include "client_cli/routes/select.h"

#include "client_cli/launcher/client_log.h"

#include "client_cli/routes/label.h"
#include "common/atomic_file.h"
#include "runtime/relay/loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace telvo::direct {

namespace {

constexpr std::string_view kDirectLogName = "direct TLS";
constexpr std::string_view kRelayLogName = "AWS relay";

asio::awaitable<common::Result<RouteTunnel>> open_relay(RouteRequest& request) {
  auto tunnel = co_await relay::open_tunnel(std::move(request.relay), request.tunnel);
  if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));
  set_route_label(kRelayLabel);
  launcher::log_route_selection(request.root, request.session_id, kRelayLogName);
  co_return RouteTunnel(std::move(*tunnel));
}

// Writes the commit and exposes the stream behind a loopback listener.
asio::awaitable<common::Result<RouteTunnel>> expose_direct(RouteRequest& request, ClientRoute route,
                                                           asio::any_io_executor strand) {
  const char commit = kCommit;
  auto [wec, written] = co_await asio::async_write(*route.stream, asio::buffer(&commit, 1),
                                                   asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return std::unexpected(common::Error::caused_by(std::string(kCommitFailedText), wec.message()));

  auto listener = relay::bind_loopback_listener(co_await asio::this_coro::executor);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  boost::system::error_code ec;
  const auto address = listener->local_endpoint(ec);
  if (ec) co_return common::fail(ec.message());
  auto own = relay::bind_loopback_socket(strand);
  if (!own) co_return std::unexpected(std::move(own.error()));
  const std::uint16_t port = own->port;
  auto bridge = relay::spawn_abortable(strand, bridge_local(address, std::move(own->socket), std::move(route)));
  set_route_label(kDirectLabel);
  launcher::log_route_selection(request.root, request.session_id, kDirectLogName);
  co_return RouteTunnel(DirectTunnel{std::move(*listener), std::move(bridge), port});
}

// The race with the deadline would flatten a bare variant into its own.
struct Attempt {
  CandidateResult result;
};

asio::awaitable<Attempt> attempt(tcp::endpoint candidate, tls::ClientConfigPtr config, std::string proof) {
  // Named first: g++ 12 mishandles a co_await inside a braced initializer.
  CandidateResult result = co_await connect_candidate(candidate, std::move(config), proof);
  co_return Attempt{std::move(result)};
}

}  // namespace

asio::awaitable<common::Result<RouteTunnel>> select_route(RouteRequest request) {
  using namespace asio::experimental::awaitable_operators;
  if (!request.direct) {
    auto relayed = co_await open_relay(request);
    co_return relayed;
  }
  if (!request.certificate_file) co_return common::fail(std::string(kNeedsCertificateText));
  auto der = tls::load_trusted_certificate(*request.certificate_file);
  if (!der) co_return std::unexpected(std::move(der.error()));
  auto config = tls::pinned_client_config(*der);
  if (!config) co_return std::unexpected(std::move(config.error()));
  auto candidates = offer_candidates(*request.direct);
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));

  // The candidate's stream and later its bridge live on one strand: the
  // bridge reads and writes the stream at once.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  asio::steady_timer deadline(strand);
  deadline.expires_at(std::chrono::steady_clock::now() + request.candidates_limit);
  for (const auto& candidate : *candidates) {
    auto raced = co_await (asio::co_spawn(strand, attempt(candidate, *config, request.direct->proof),
                                          asio::use_awaitable) ||
                           deadline.async_wait(asio::use_awaitable));
    if (raced.index() == 1) {
      spdlog::debug("Direct candidates took too long; using the relay");
      break;
    }
    auto& result = std::get<0>(raced).result;
    if (std::holds_alternative<NoRoute>(result)) continue;
    if (auto* error = std::get_if<common::Error>(&result)) co_return std::unexpected(std::move(*error));
    ClientRoute route = std::move(std::get<ClientRoute>(result));
    auto exposed = co_await expose_direct(request, std::move(route), strand);
    co_return exposed;
  }
  auto relayed = co_await open_relay(request);
  co_return relayed;
}

asio::awaitable<void> bridge_local(tcp::endpoint listener, tcp::socket own, ClientRoute route) {
  auto [ec] = co_await own.async_connect(listener, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  co_await relay::copy_both_ways(own, *route.stream);
}

asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_route(RouteTunnel& route) {
  if (auto* d = std::get_if<DirectTunnel>(&route)) return relay::accept_own_peer(d->listener, d->bridge_port);
  return relay::accept_bridge(std::get<relay::RelayTunnel>(route));
}

void abort_route(const RouteTunnel& route) {
  std::visit([](const auto& t) { t.bridge.abort(); }, route);
}

tcp::acceptor& route_listener(RouteTunnel& route) {
  return std::visit([](auto& t) -> tcp::acceptor& { return t.listener; }, route);
}


}  // namespace telvo::direct
