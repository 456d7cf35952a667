#include "client_cli/host/stream.h"

#include "transport/framed.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <tuple>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace telvo::lib {

namespace {

void limit_unsent(TcpSocket& socket) {
  if (!socket.is_open()) return;
  const int limit = kUnsentLimit;
  // Only a hint for the pace of video: a socket that refuses it still works.
  (void)setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
}

}  // namespace

HostStream::HostStream(std::shared_ptr<TcpSocket> socket) : socket_(std::move(socket)) { limit_unsent(*socket_); }

HostStream::HostStream(std::shared_ptr<TcpSocket> socket, TlsSocket tls)
    : socket_(std::move(socket)), tls_(std::move(tls)) {
  limit_unsent(*socket_);
}

asio::awaitable<std::expected<SessionMessage, framed::TransportError>> HostStream::read(std::size_t max_length) {
  const std::size_t limit = max_length == 0 ? framed::kMaxFrameLength : max_length;
  if (tls_) co_return co_await framed::read_message(*tls_, limit);
  co_return co_await framed::read_message(*socket_, limit);
}

// One frame in one write: the header in front of the body in the same
// buffer, so that it leaves in one TLS record and one system call instead
// of two, each with its own completion on the connection's executor.
asio::awaitable<std::expected<void, framed::TransportError>> HostStream::write(
    const SessionMessage& message, std::vector<std::uint8_t>& buffer) {
  if (auto encoded = framed::detail::encode_body(message, buffer); !encoded) {
    co_return std::unexpected(std::move(encoded.error()));
  }
  const auto header = framed::detail::length_header(buffer.size());
  buffer.insert(buffer.begin(), header.begin(), header.end());
  boost::system::error_code ec;
  std::size_t written = 0;
  if (tls_) {
    std::tie(ec, written) =
        co_await asio::async_write(*tls_, asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  } else {
    std::tie(ec, written) =
        co_await asio::async_write(*socket_, asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  }
  if (auto failure = framed::detail::write_failure(ec, written, buffer.size())) co_return std::unexpected(*failure);
  co_return std::expected<void, framed::TransportError>{};
}

void HostStream::close() {
  boost::system::error_code ignored;
  // Shutting the socket down wakes a pending read or write on either layer;
  // the TLS stream is dropped without a close notification.
  socket_->shutdown(TcpSocket::shutdown_both, ignored);
  socket_->close(ignored);
}

}  // namespace telvo::lib
