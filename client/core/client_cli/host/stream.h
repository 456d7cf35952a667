// The owned byte stream of one Host connection: plain TCP or TLS over TCP,
// behind one type so that the session code never learns which (it only sees
// the `encrypted` flag). Session frames are read and written through it.
//
// Includes Asio and its SSL layer: only the Host's listener and session
// sources include it. Every operation runs on the stream's executor (the
// connection's session loop, one thread), where the one reader and the one
// writer take turns.
#pragma once

#include "proto/session.pb.h"
#include "transport/transport_error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace telvo::lib {

namespace asio = boost::asio;
using TcpSocket = asio::ip::tcp::socket;
// The TLS layer refers to the socket, which the listener keeps shared so
// that the end of a run can close every connection still open.
using TlsSocket = asio::ssl::stream<TcpSocket&>;

inline constexpr int kUnsentLimit = 128 * 1024;

class HostStream {
public:
  // The socket's kernel queue of bytes not yet sent is kept to
  // kUnsentLimit, so that a write completes only once what it wrote has
  // nearly all left and a slow connection holds the writer, not seconds of
  // queued frames.
  explicit HostStream(std::shared_ptr<TcpSocket> socket);
  HostStream(std::shared_ptr<TcpSocket> socket, TlsSocket tls);

  // One frame of at most `max_length` bytes (the frame limit when 0).
  asio::awaitable<std::expected<SessionMessage, framed::TransportError>> read(std::size_t max_length = 0);
  asio::awaitable<std::expected<void, framed::TransportError>> write(
      const SessionMessage& message, std::vector<std::uint8_t>& buffer);

  // Bytes of the socket's kernel queue not yet sent (bytes sent and not yet
  // acknowledged do not count); 0 when the kernel cannot tell.
  int unsent() const;
  // While held at `bytes`, the socket counts as writable only once fewer
  // than `bytes` are unsent, so a wait for writability is a wait for the
  // queue to have gone out that far; released (0), it is writable again
  // below kUnsentLimit.
  void hold_until_sent(int bytes);
  // True while bytes are out unacknowledged and no acknowledgement has come
  // for much longer than the connection's round trip: the link has stopped
  // carrying anything (cut, or the peer gone quiet).
  bool stalled() const;

  // Ends the connection at once: pending reads and writes fail.
  void close();
  TcpSocket& socket() { return *socket_; }
  bool encrypted() const { return tls_.has_value(); }

private:
  std::shared_ptr<TcpSocket> socket_;  // outlives tls_, which refers to it
  std::optional<TlsSocket> tls_;
};

}  // namespace telvo::lib
