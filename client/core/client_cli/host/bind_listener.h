// Binding the Host's TCP listener on an address text such as "0.0.0.0:9000",
// "[::1]:9000" or "localhost:9000".
#pragma once

#include "common/error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string_view>

namespace telvo::main {

// Resolves `text` ("host:port"; an IPv6 literal in brackets) and binds a
// listening socket on the first address that accepts it, with the executor
// of the calling coroutine. Fails with "invalid socket address" for a text
// without a host and a decimal port, with the resolver's error when the
// lookup fails, with "could not resolve to any address" when it finds
// nothing, and with the operating system's error of the last bind attempt.
boost::asio::awaitable<common::Result<boost::asio::ip::tcp::acceptor>> bind_listener(
    std::string_view text);

}  // namespace telvo::main
