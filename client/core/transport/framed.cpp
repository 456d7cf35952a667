/*
 * Turns session messages into length-prefixed bytes and back, and maps stream results to
 * TransportError. The write templates in the header first call one of the encoders, then send what
 * it left in the caller's buffer and pass each write's outcome to write_failure. The read template
 * parses the four header bytes, lets next_body_size pace the body buffer, and decodes once the
 * whole body is in. Nothing here does I/O or keeps state between calls.
 */
#include "transport/framed.h"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace telvo::framed::detail {

std::expected<void, TransportError> encode_body(const SessionMessage& message, proto::Bytes& buffer) {
  buffer.clear();
  const std::size_t length = proto::encoded_length(message);
  if (length > kMaxFrameLength) return std::unexpected(TransportError::message_too_large(length));
  if (auto encoded = proto::encode(message, buffer); !encoded) {
    return std::unexpected(TransportError::encode(encoded.error().message()));
  }
  return {};
}

std::expected<void, TransportError> encode_frame(const SessionMessage& message, proto::Bytes& buffer) {
  buffer.clear();
  const std::size_t length = proto::encoded_length(message);
  if (length > kMaxFrameLength) return std::unexpected(TransportError::message_too_large(length));
  // Holds four bytes for the header, because encode appends the body after them and its size is
  // taken from the buffer afterwards.
  buffer.resize(4);
  if (auto encoded = proto::encode(message, buffer); !encoded) {
    // Drops the placeholder and whatever encode had appended, so no partial frame stays behind.
    buffer.clear();
    return std::unexpected(TransportError::encode(encoded.error().message()));
  }
  const auto header = length_header(buffer.size() - 4);
  std::copy(header.begin(), header.end(), buffer.begin());
  return {};
}

std::array<std::uint8_t, 4> length_header(std::size_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::uint32_t parse_header(const std::array<std::uint8_t, 4>& header) {
  // Widening before the shift keeps a top byte of 0x80 or more out of an int's sign bit.
  return static_cast<std::uint32_t>(header[0]) << 24 | static_cast<std::uint32_t>(header[1]) << 16 |
         static_cast<std::uint32_t>(header[2]) << 8 | static_cast<std::uint32_t>(header[3]);
}

TransportError io_failure(const boost::system::error_code& ec) {
  return TransportError::io(ec, ec.message());
}

std::optional<TransportError> write_failure(const boost::system::error_code& ec,
                                            std::size_t written, std::size_t wanted) {
  if (ec) return io_failure(ec);
  // The stream accepted zero bytes without an error.
  if (written < wanted) {
    return TransportError::io(std::make_error_code(std::errc::io_error),
                              "failed to write whole buffer");
  }
  return std::nullopt;
}

TransportError read_failure(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
    return TransportError::connection_closed();
  }
  return io_failure(ec);
}

std::size_t next_body_size(std::size_t filled, std::size_t length) {
  constexpr std::size_t kFirstStep = 65536;
  // For a length of 200000 the sizes run 65536, 131072, 200000: the last doubling would give
  // 262144 and is capped.
  const std::size_t wanted = filled == 0 ? kFirstStep : filled * 2;
  return wanted < length ? wanted : length;
}

std::expected<SessionMessage, TransportError> decode_body(const proto::Bytes& body) {
  auto message = proto::decode_session_message(body);
  if (!message) return std::unexpected(TransportError::decode(std::move(message.error())));
  return std::move(*message);
}

}  // namespace telvo::framed::detail
