// The relay WebSocket and the pump between it and the bridge's TCP
// connection. Internal to the relay tunnel and its tests (pulls in Beast).
#pragma once

#include "common/error.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>

namespace telvo::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using RelaySocket = boost::beast::websocket::stream<asio::ssl::stream<tcp::socket>>;

// An open relay WebSocket with the TLS context it was made from (the stream
// refers to it).
struct RelayConnection {
  std::shared_ptr<asio::ssl::context> context;
  std::unique_ptr<RelaySocket> ws;
};

// Moves bytes both ways between `tcp_side` and the relay until either
// direction ends, with that direction's result: the TCP side's end of
// stream and the relay's close or end are success; a text message, a
// message over the limit, a masked frame and any I/O failure are errors.
// Neither direction has priority; when one ends, the other is cancelled.
asio::awaitable<common::Result<void>> pump(tcp::socket& tcp_side, RelaySocket& ws);

// The bridge task: connects `own` to the tunnel's listener, runs the pump,
// then drops both connections without a closing message of its own.
// Reports nothing.
asio::awaitable<void> bridge_task(RelayConnection relay, tcp::socket own, tcp::endpoint listener);

}  // namespace telvo::relay
