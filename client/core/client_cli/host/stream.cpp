#include "client_cli/host/stream.h"

#include "transport/framed.h"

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

// One frame in one write (framed::write_frame): it leaves in one run of TLS
// records and one system call, with one completion on the connection's loop.
asio::awaitable<std::expected<void, framed::TransportError>> HostStream::write(
    const SessionMessage& message, std::vector<std::uint8_t>& buffer) {
  if (tls_) co_return co_await framed::write_frame(*tls_, message, buffer);
  co_return co_await framed::write_frame(*socket_, message, buffer);
}

void HostStream::close() {
  boost::system::error_code ignored;
  // Shutting the socket down wakes a pending read or write on either layer;
  // the TLS stream is dropped without a close notification.
  socket_->shutdown(TcpSocket::shutdown_both, ignored);
  socket_->close(ignored);
}

}  // namespace telvo::lib
