#include "client_cli/host/stream.h"

#include "transport/framed.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <algorithm>
#include <cstdint>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace telvo::lib {

namespace {

// The shortest silence that counts as a stalled link.
constexpr std::uint32_t kStallFloorMs = 100;

void limit_unsent(TcpSocket& socket, int limit = kUnsentLimit) {
  if (!socket.is_open()) return;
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

int HostStream::unsent() const {
  if (!socket_->is_open()) return 0;
  int bytes = 0;
  if (::ioctl(socket_->native_handle(), SIOCOUTQNSD, &bytes) != 0) return 0;
  return bytes;
}

void HostStream::hold_until_sent(int bytes) { limit_unsent(*socket_, bytes > 0 ? bytes : kUnsentLimit); }

bool HostStream::stalled() const {
  if (!socket_->is_open()) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket_->native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  if (info.tcpi_unacked == 0) return false;
  // Acknowledgements (duplicates for lost segments included) keep coming
  // every frame or so on a working link, however lossy.
  const std::uint32_t round_trip_ms = info.tcpi_rtt / 1000;
  return info.tcpi_last_ack_recv > std::max<std::uint32_t>(round_trip_ms * 3 / 2, kStallFloorMs);
}

void HostStream::close() {
  boost::system::error_code ignored;
  // Shutting the socket down wakes a pending read or write on either layer;
  // the TLS stream is dropped without a close notification.
  socket_->shutdown(TcpSocket::shutdown_both, ignored);
  socket_->close(ignored);
}

}  // namespace telvo::lib
