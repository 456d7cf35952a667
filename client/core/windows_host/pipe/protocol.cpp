#include "windows_host/pipe/protocol.h"

#include "proto/session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace telvo::windows_host {
namespace {

constexpr char kMagic[4] = {'O', 'V', 'W', '1'};

int poll_timeout_ms(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

struct TimedOut {};

// Waits for the socket to be ready; false when the deadline passed.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, poll_timeout_ms(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // let the read or write report it
  }
}

PipeResult<void> write_all(int fd, const char* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return std::unexpected(PipeError::message("Host service timed out"));
      continue;
    }
    return std::unexpected(PipeError::system(n < 0 ? errno : EPIPE));
  }
  return {};
}

PipeResult<void> read_exact(int fd, char* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return std::unexpected(PipeError::end_of_file());
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return std::unexpected(PipeError::message("Host service timed out"));
      continue;
    }
    return std::unexpected(PipeError::system(errno));
  }
  return {};
}

bool unit_range(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

}  // namespace

PipeError PipeError::system(int code) { return PipeError(common::errno_text(code), code, std::nullopt); }

PipeError PipeError::end_of_file() { return PipeError("failed to fill whole buffer", std::nullopt, std::nullopt); }

StartupReport report_of_error(const PipeError& error, StartupStage default_stage) {
  if (error.startup_report()) return *error.startup_report();
  StartupReport r;
  r.stage = default_stage;
  if (error.os_code() && *error.os_code() != 0) r.win32 = *error.os_code();
  return r;
}

PipeStream& PipeStream::operator=(PipeStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void PipeStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PipeResult<void> write_frame(PipeStream& stream, std::uint8_t kind, std::string_view body, Deadline deadline) {
  if (body.size() > kMaxFrameBody) return std::unexpected(PipeError::message("Message limit"));
  char header[9];
  std::memcpy(header, kMagic, 4);
  header[4] = static_cast<char>(kind);
  const auto len = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) header[5 + i] = static_cast<char>(len >> (8 * i));
  if (auto r = write_all(stream.fd(), header, sizeof header, deadline); !r) return r;
  return write_all(stream.fd(), body.data(), body.size(), deadline);
}

PipeResult<Frame> read_frame(PipeStream& stream, std::uint64_t body_limit, Deadline deadline) {
  char header[9];
  if (auto r = read_exact(stream.fd(), header, sizeof header, deadline); !r) return std::unexpected(r.error());
  if (std::memcmp(header, kMagic, 4) != 0) return std::unexpected(PipeError::message("Unsupported local protocol"));
  std::uint32_t len = 0;
  for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(header[5 + i]);
  if (len > body_limit) return std::unexpected(PipeError::message("Message limit"));
  Frame frame;
  frame.kind = static_cast<std::uint8_t>(header[4]);
  frame.body.assign(len, '\0');
  if (auto r = read_exact(stream.fd(), frame.body.data(), len, deadline); !r) return std::unexpected(r.error());
  return frame;
}

PipeResult<void> validate_request(std::uint8_t kind, std::string_view body) {
  auto fail = [](const char* text) { return std::unexpected(PipeError::message(text)); };
  if (kind == 0 || kind > 8) return fail("Unknown operation");
  if (kind != static_cast<std::uint8_t>(ServiceOperation::Input)) {
    if (!body.empty()) return fail("Unexpected command body");
    return {};
  }
  if (body.size() > kMaxRequestBody) return fail("Input limit");
  auto decoded = proto::decode_input_event(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  if (!decoded) return std::unexpected(PipeError::message(decoded.error().message()));
  const InputEvent& event = *decoded;
  switch (event.event_case()) {
    case InputEvent::EVENT_NOT_SET:
      return fail("Empty input");
    case InputEvent::kMouseMoveEvent:
      if (!unit_range(event.mouse_move_event().x()) || !unit_range(event.mouse_move_event().y())) {
        return fail("Invalid pointer");
      }
      return {};
    case InputEvent::kMouseButtonEvent: {
      const auto& b = event.mouse_button_event();
      if (!unit_range(b.x()) || !unit_range(b.y()) || b.button() < 0 || b.button() > 4 || b.state() < 0 ||
          b.state() > 1) {
        return fail("Invalid button");
      }
      return {};
    }
    case InputEvent::kMouseScrollEvent: {
      const auto& s = event.mouse_scroll_event();
      if (std::llabs(static_cast<long long>(s.delta_x())) > 100000 ||
          std::llabs(static_cast<long long>(s.delta_y())) > 100000) {
        return fail("Invalid scroll");
      }
      return {};
    }
    case InputEvent::kKeyEvent: {
      const auto& k = event.key_event();
      if (k.key_code() >= 0x10000 || k.state() < 0 || k.state() > 1 || k.code_type() < 0 || k.code_type() > 1) {
        return fail("Invalid key");
      }
      return {};
    }
  }
  return fail("Empty input");
}

PipeResult<std::string> exchange_request(PipeStream& stream, std::uint8_t kind, std::string_view body) {
  const bool transfer = kind == static_cast<std::uint8_t>(ServiceOperation::ConsoleTransfer) ||
                        kind == static_cast<std::uint8_t>(ServiceOperation::ConsoleTakeover);
  return exchange_request(stream, kind, body, std::chrono::seconds(transfer ? 25 : 4));
}

PipeResult<std::string> exchange_request(PipeStream& stream, std::uint8_t kind, std::string_view body,
                                         std::chrono::milliseconds limit) {
  if (auto r = validate_request(kind, body); !r) return std::unexpected(r.error());
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  if (auto r = write_frame(stream, kind, body, deadline); !r) return std::unexpected(r.error());
  const std::uint64_t reply_limit =
      kind == static_cast<std::uint8_t>(ServiceOperation::Frame) ? kMaxFrameBody : kMaxReplyBody;
  auto reply = read_frame(stream, reply_limit, deadline);
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind == static_cast<std::uint8_t>(ServiceOperation::Failure)) {
    if (auto report = StartupReport::decode(reply->body)) return std::unexpected(PipeError::report(*report));
    return std::unexpected(PipeError::message("Host service operation unavailable"));
  }
  if (reply->kind != kind) return std::unexpected(PipeError::message("Unexpected host service response"));
  return std::move(reply->body);
}

}  // namespace telvo::windows_host
