#include "runtime/relay/tunnel.h"

#include "runtime/relay/control_budget.h"
#include "runtime/relay/loopback.h"
#include "runtime/relay/pump.h"
#include "runtime/relay/tls_client.h"
#include "runtime/relay/wss_url.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <variant>
#include <vector>

namespace telvo::relay {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

std::unexpected<common::Error> io_failure(const error_code& ec) {
  return std::unexpected(common::Error(ec.message()));
}

struct Headers {
  std::array<std::pair<std::string_view, std::string>, 5> values;
};

asio::awaitable<common::Result<RelayConnection>> connect_relay(WssUrl url, Headers headers) {
  auto executor = co_await asio::this_coro::executor;
  auto context = client_tls_context();
  if (!context) co_return std::unexpected(std::move(context.error()));

  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                        asio::as_tuple(asio::use_awaitable));
  if (rec) co_return io_failure(rec);

  RelayConnection relay{*context, nullptr};
  relay.ws = std::make_unique<RelaySocket>(executor, *relay.context);
  auto& tcp_socket = beast::get_lowest_layer(*relay.ws);
  auto [cec, peer] = co_await asio::async_connect(tcp_socket, results, asio::as_tuple(asio::use_awaitable));
  (void)peer;
  if (cec) co_return io_failure(cec);
  // Session input travels in small messages that must not wait behind
  // Nagle's algorithm.
  error_code ignored;
  tcp_socket.set_option(tcp::no_delay(true), ignored);
  // What the relay cannot take yet waits at the bridge rather than piling
  // up in the kernel: a session's video then keeps to the link's pace
  // instead of arriving seconds late after a stall.
  const int unsent_limit = kBridgeBufferBytes;
  (void)setsockopt(tcp_socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_limit,
                   sizeof unsent_limit);

  if (auto prepared = prepare_tls_connection(relay.ws->next_layer().native_handle(), url); !prepared) {
    co_return std::unexpected(std::move(prepared.error()));
  }
  auto [hec] = co_await relay.ws->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                               asio::as_tuple(asio::use_awaitable));
  if (hec) co_return io_failure(hec);

  relay.ws->read_message_max(kIncomingMessageLimit);
  relay.ws->auto_fragment(false);
  relay.ws->binary(true);
  relay.ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers.values) request.set(name, value);
  }));
  auto [wec] = co_await relay.ws->async_handshake(url.authority, url.target, asio::as_tuple(asio::use_awaitable));
  if (wec) co_return io_failure(wec);
  co_return std::move(relay);
}

asio::awaitable<common::Result<void>> tcp_to_relay(tcp::socket& tcp_side, RelaySocket& ws) {
  // One buffer per tunnel, reused for every read; every read becomes one
  // message, sent at once.
  std::vector<std::uint8_t> buffer(kOutgoingMessageBytes, 0);
  for (;;) {
    auto [rec, n] = co_await tcp_side.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (rec == asio::error::eof) co_return common::Result<void>{};
    if (rec) co_return io_failure(rec);
    if (n == 0) co_return common::Result<void>{};
    auto [wec, written] = co_await ws.async_write(asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (wec) co_return io_failure(wec);
  }
}

asio::awaitable<common::Result<void>> relay_to_tcp(tcp::socket& tcp_side, RelaySocket& ws) {
  beast::flat_buffer buffer;
  // Control frames are answered inside the read, which completes only on a
  // data message: a relay past its control-frame budget, and a pump that
  // was asked to stop while control frames keep arriving, end the read by
  // closing the connection under it.
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  ControlFrameBudget budget;
  ws.control_callback([&ws, &budget, cancellation](websocket::frame_type, beast::string_view) {
    if (!budget.take(std::chrono::steady_clock::now()) || cancellation.cancelled() != asio::cancellation_type::none) {
      error_code ignored;
      beast::get_lowest_layer(ws).close(ignored);
    }
  });
  struct ForgetCallback {
    RelaySocket& ws;
    ~ForgetCallback() { ws.control_callback(); }
  } forget{ws};
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (rec == websocket::error::closed || is_end_of_stream(rec)) co_return common::Result<void>{};
    if (rec) co_return io_failure(rec);
    if (!ws.got_binary()) co_return common::fail(std::string(kNonBinaryText));
    if (buffer.size() > 0) {
      auto [wec, written] = co_await asio::async_write(tcp_side, buffer.data(), asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (wec) co_return io_failure(wec);
    }
    buffer.consume(buffer.size());
  }
}

}  // namespace

asio::awaitable<common::Result<void>> pump(tcp::socket& tcp_side, RelaySocket& ws) {
  using namespace asio::experimental::awaitable_operators;
  auto ended = co_await (tcp_to_relay(tcp_side, ws) || relay_to_tcp(tcp_side, ws));
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

asio::awaitable<void> bridge_task(RelayConnection relay, tcp::socket own, tcp::endpoint listener) {
  // A small receive window on the bridge's side of the loopback, so that a
  // relay that stalls holds the session's writer too (set before connecting,
  // when the window is agreed).
  error_code ignored;
  own.set_option(asio::socket_base::receive_buffer_size(kBridgeBufferBytes), ignored);
  auto [ec] = co_await own.async_connect(listener, asio::as_tuple(asio::use_awaitable));
  if (!ec) {
    auto result = co_await pump(own, *relay.ws);
    (void)result;  // the end shows only as the end of both streams
  }
  own.shutdown(tcp::socket::shutdown_send, ignored);
  own.close(ignored);
  // Dropped without a close message of our own: closing the TCP connection
  // ends TLS and the WebSocket with it.
  beast::get_lowest_layer(*relay.ws).close(ignored);
}

asio::awaitable<common::Result<RelayTunnel>> open_tunnel(signaling::RelayCredentials ticket, TunnelOptions options) {
  using namespace asio::experimental::awaitable_operators;
  if (ticket.url.size() < 6 || !ticket.url.starts_with("wss://")) {
    co_return common::fail(std::string(kInsecureRelayText));
  }
  auto url = parse_wss_url(ticket.url);
  if (!url) co_return std::unexpected(std::move(url.error()));
  Headers headers{{{{"X-OVRA-Client-Version", std::string(kClientVersion)},
                    {"X-OVRA-Platform", std::string(kPlatform)},
                    {"X-Device-Token", ticket.token},
                    {"X-Session-ID", ticket.session_id},
                    {"X-Session-Role", ticket.role}}}};
  for (const auto& [name, value] : headers.values) {
    if (!valid_header_value(value)) {
      co_return common::fail("Invalid HTTP header value for " + std::string(name));
    }
  }

  // The bridge and the WebSocket live on one strand, so that the pump's two
  // directions never run at once on a runtime with several threads.
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  asio::steady_timer limit(executor, options.open_limit);
  auto raced = co_await (asio::co_spawn(strand, connect_relay(std::move(*url), std::move(headers)), asio::use_awaitable) ||
                         limit.async_wait(asio::use_awaitable));
  if (raced.index() == 1) co_return common::fail(std::string(kOpenTimedOutText));
  auto relay = std::move(std::get<0>(raced));
  if (!relay) co_return std::unexpected(std::move(relay.error()));

  auto listener = bind_loopback_listener(executor);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  error_code ec;
  const auto address = listener->local_endpoint(ec);
  if (ec) co_return io_failure(ec);
  auto own = bind_loopback_socket(strand);
  if (!own) co_return std::unexpected(std::move(own.error()));

  const std::uint16_t bridge_port = own->port;
  auto bridge = spawn_abortable(strand, bridge_task(std::move(*relay), std::move(own->socket), address));
  co_return RelayTunnel{std::move(*listener), std::move(bridge), bridge_port};
}

asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_bridge(RelayTunnel& tunnel) {
  return accept_own_peer(tunnel.listener, tunnel.bridge_port);
}

}  // namespace telvo::relay
