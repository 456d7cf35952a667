#include "client_cli/routes/local_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace telvo::direct {

std::optional<boost::asio::ip::tcp::endpoint> local_ipv4(std::uint16_t port) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(ip::udp::v4(), ec);
  if (!ec) socket.bind(ip::udp::endpoint(ip::address_v4::any(), 0), ec);
  // An address of the documentation range and the discard port: a UDP
  // connect sends nothing, it only makes the system pick the interface.
  if (!ec) socket.connect(ip::udp::endpoint(ip::make_address_v4("192.0.2.1"), 9), ec);
  if (ec) return std::nullopt;
  const auto local = socket.local_endpoint(ec);
  if (ec || local.address().is_unspecified()) return std::nullopt;
  return ip::tcp::endpoint(local.address(), port);
}

}  // namespace telvo::direct
