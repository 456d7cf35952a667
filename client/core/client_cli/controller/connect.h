// The TCP connection of a Controller session. Include only in session
// sources (pulls in Asio).
#pragma once

#include "common/error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>

namespace telvo::lib {

// "host:port" or "[v6]:port" split into its two texts; an error when there
// is no port.
common::Result<std::pair<std::string, std::string>> split_host_port(std::string_view address);

// Resolves `address` (a literal gives itself, a name goes through the system
// resolver) and tries each result in order; the first that connects wins.
// Failures read "Failed to connect to {address}" with the last system error,
// or "could not resolve to any address", as the cause.
boost::asio::awaitable<common::Result<boost::asio::ip::tcp::socket>> connect_tcp(std::string address);

}  // namespace telvo::lib
