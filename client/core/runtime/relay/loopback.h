// The loopback pieces every route shares: the socket a route's bridge task
// connects from, the accept that takes exactly that socket's connection,
// and the two-way copy between a route and a local connection.
//
//   auto own = bind_loopback_socket(executor);        // 127.0.0.1:<os port>
//   ...the bridge task connects own->socket to the listener...
//   auto peer = co_await accept_own_peer(listener, own->port);
//
// A route's listener sits on 127.0.0.1 where any local process can reach
// it; the accept closes every connection that does not come from the
// bridge's own socket and keeps waiting, so no other process can take the
// route's one slot.
//
// Include only in route sources (pulls in Asio).
#pragma once

#include "common/error.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <system_error>

namespace telvo::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Copy buffer per direction of a loopback copy.
inline constexpr std::size_t kCopyBufferBytes = 8192;

struct OwnSocket {
  tcp::socket socket;
  std::uint16_t port = 0;  // the socket's local port on 127.0.0.1
};

// An IPv4 TCP socket bound to 127.0.0.1 with a port the system chooses, not
// yet connected. No-delay is on: session input travels in small writes.
common::Result<OwnSocket> bind_loopback_socket(const asio::any_io_executor& executor);

// A listener on "127.0.0.1:0".
common::Result<tcp::acceptor> bind_loopback_listener(const asio::any_io_executor& executor);

// Accepts on `listener` until a connection arrives from 127.0.0.1:`port`;
// any other connection is closed at once. Fails with the accept's error.
asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_own_peer(tcp::acceptor& listener,
                                                                                      std::uint16_t port);

// Whether a read error means only that the peer has finished sending (a TLS
// peer that closes its TCP connection without a closing alert included).
inline bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

namespace detail {

// Shuts down the sending direction of a stream's TCP connection.
template <typename Stream>
void shutdown_send(Stream& stream) {
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

// One direction of a copy: `from` to `to` until `from` ends, then the
// sending side of `to` is shut down. An error throws, which makes the other
// direction stop too.
template <typename From, typename To>
asio::awaitable<void> copy_one_way(From& from, To& to) {
  std::array<char, kCopyBufferBytes> buffer;
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (rec) {
      if (is_end_of_stream(rec)) {
        shutdown_send(to);
        co_return;
      }
      throw boost::system::system_error(rec);
    }
    auto [wec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n),
                                                     asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (wec) throw boost::system::system_error(wec);
  }
}

}  // namespace detail

// Copies both ways between `a` and `b` until both directions have ended.
// When one side's reading ends, the other side's writing is shut down and
// the copy goes on the other way. Returns false when an error (or an abort)
// stopped it.
template <typename A, typename B>
asio::awaitable<bool> copy_both_ways(A& a, B& b) {
  using namespace asio::experimental::awaitable_operators;
  try {
    co_await (detail::copy_one_way(a, b) && detail::copy_one_way(b, a));
    co_return true;
  } catch (const boost::system::system_error&) {
    co_return false;
  }
}

}  // namespace telvo::relay
