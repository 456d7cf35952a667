#include "client_cli/host/stream.h"

#include "transport/framed.h"

namespace telvo::lib {

asio::awaitable<std::expected<SessionMessage, framed::TransportError>> HostStream::read(std::size_t max_length) {
  const std::size_t limit = max_length == 0 ? framed::kMaxFrameLength : max_length;
  if (tls_) co_return co_await framed::read_message(*tls_, limit);
  co_return co_await framed::read_message(*socket_, limit);
}

asio::awaitable<std::expected<void, framed::TransportError>> HostStream::write(
    const SessionMessage& message, std::vector<std::uint8_t>& buffer) {
  if (tls_) co_return co_await framed::write_message(*tls_, message, buffer);
  co_return co_await framed::write_message(*socket_, message, buffer);
}

void HostStream::close() {
  boost::system::error_code ignored;
  // Shutting the socket down wakes a pending read or write on either layer;
  // the TLS stream is dropped without a close notification.
  socket_->shutdown(TcpSocket::shutdown_both, ignored);
  socket_->close(ignored);
}

}  // namespace telvo::lib
