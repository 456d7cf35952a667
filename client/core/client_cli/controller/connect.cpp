#include "client_cli/controller/connect.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvo::lib {

namespace asio = boost::asio;
using asio::ip::tcp;

common::Result<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
  std::string_view host;
  std::string_view rest;
  if (address.starts_with('[')) {
    const auto end = address.find(']');
    if (end == std::string_view::npos) return common::fail("invalid socket address syntax");
    host = address.substr(1, end - 1);
    rest = address.substr(end + 1);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return common::fail("invalid socket address syntax");
    host = address.substr(0, colon);
    rest = address.substr(colon);
    if (host.find(':') != std::string_view::npos) return common::fail("invalid socket address syntax");
  }
  if (!rest.starts_with(':') || rest.size() < 2 || host.empty()) {
    return common::fail("invalid socket address syntax");
  }
  return std::pair{std::string(host), std::string(rest.substr(1))};
}

asio::awaitable<common::Result<tcp::socket>> connect_tcp(std::string address) {
  const std::string context = "Failed to connect to " + address;
  auto parts = split_host_port(address);
  if (!parts) co_return std::unexpected(parts.error().context(context));
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, results] =
      co_await resolver.async_resolve(parts->first, parts->second, asio::as_tuple(asio::use_awaitable));
  if (resolve_ec) co_return common::fail(context, common::Error(resolve_ec.message()));
  if (results.empty()) co_return common::fail(context, common::Error("could not resolve to any address"));
  boost::system::error_code last;
  for (const auto& entry : results) {
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      co_return std::move(socket);
    }
    last = ec;
  }
  co_return common::fail(context, common::Error(last.message()));
}

}  // namespace telvo::lib
