#include "runtime/relay/loopback.h"

#include <boost/asio/ip/address_v4.hpp>

namespace telvo::relay {

namespace {

std::unexpected<common::Error> io_failure(const boost::system::error_code& ec) {
  return std::unexpected(common::Error(ec.message()));
}

}  // namespace

common::Result<OwnSocket> bind_loopback_socket(const asio::any_io_executor& executor) {
  tcp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.set_option(tcp::no_delay(true), ec);
  if (!ec) socket.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (ec) return io_failure(ec);
  const auto local = socket.local_endpoint(ec);
  if (ec) return io_failure(ec);
  return OwnSocket{std::move(socket), local.port()};
}

common::Result<tcp::acceptor> bind_loopback_listener(const asio::any_io_executor& executor) {
  tcp::acceptor listener(executor);
  boost::system::error_code ec;
  listener.open(tcp::v4(), ec);
  if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return io_failure(ec);
  listener.local_endpoint(ec);
  if (ec) return io_failure(ec);
  return listener;
}

asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_own_peer(tcp::acceptor& listener,
                                                                                      std::uint16_t port) {
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (!peer_ec && peer.port() == port && peer.address() == asio::ip::address_v4::loopback()) {
      socket.set_option(tcp::no_delay(true), peer_ec);
      co_return std::move(socket);
    }
    // Someone else's connection: refuse it and keep the slot.
    boost::system::error_code ignored;
    socket.close(ignored);
  }
}

}  // namespace telvo::relay
