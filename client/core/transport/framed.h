// Session frames over any Asio byte stream (tcp::socket, ssl::stream, a
// local socket): a 4-byte big-endian body length, then one SessionMessage.
//
// Both operations keep no state between calls. One reader and one writer at a
// time per stream, and neither may be abandoned part-way if the stream is to
// be used again: a dropped read loses the bytes of the frame it consumed, a
// dropped write leaves a partial frame. After Io, ConnectionClosed or a
// read-side MessageTooLarge the stream must not be read again; after Decode
// it is aligned on the next frame.
#pragma once

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "proto/session.h"
#include "transport/transport_error.h"

namespace telvo::framed {

// Largest body in either direction: 64 MiB.
inline constexpr std::size_t kMaxFrameLength = 67108864;

namespace detail {

// Encodes `message` into the emptied `buffer` (capacity kept), refusing a
// body over the limit before the buffer grows.
std::expected<void, TransportError> encode_body(const SessionMessage& message, proto::Bytes& buffer);
std::array<std::uint8_t, 4> length_header(std::size_t length);
// Encodes the whole frame, header then body, into the emptied `buffer`, so
// that it can leave in one write; the same limit as encode_body.
std::expected<void, TransportError> encode_frame(const SessionMessage& message, proto::Bytes& buffer);
std::uint32_t parse_header(const std::array<std::uint8_t, 4>& header);
// The outcome of a complete write of `wanted` bytes.
std::optional<TransportError> write_failure(const boost::system::error_code& ec,
                                            std::size_t written, std::size_t wanted);
TransportError io_failure(const boost::system::error_code& ec);
// End of stream (also a TLS stream cut without close_notify) is
// ConnectionClosed; everything else is Io.
TransportError read_failure(const boost::system::error_code& ec);
std::expected<SessionMessage, TransportError> decode_body(const proto::Bytes& body);
// The body buffer's next size once `filled` of `length` bytes are in: the
// first 64 KiB, then twice what has arrived, never past `length`.
std::size_t next_body_size(std::size_t filled, std::size_t length);

template <typename Stream>
concept Flushable = requires(Stream& stream) {
  stream.async_flush(boost::asio::as_tuple(boost::asio::use_awaitable));
};

}  // namespace detail

// Writes one frame: header and body as two complete writes, then a flush
// (for streams that buffer; Asio's own streams hand every completed write to
// the operating system). `buffer` belongs to the caller and is reused, so
// steady-state writing allocates nothing. A body over kMaxFrameLength, or
// one that cannot be encoded, writes nothing.
template <typename Stream>
boost::asio::awaitable<std::expected<void, TransportError>> write_message(
    Stream& stream, const SessionMessage& message, proto::Bytes& buffer) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  if (auto encoded = detail::encode_body(message, buffer); !encoded) {
    co_return std::unexpected(std::move(encoded.error()));
  }
  const auto header = detail::length_header(buffer.size());
  auto [header_ec, header_written] =
      co_await boost::asio::async_write(stream, boost::asio::buffer(header), as_tuple(use_awaitable));
  if (auto failure = detail::write_failure(header_ec, header_written, header.size())) {
    co_return std::unexpected(std::move(*failure));
  }
  if (!buffer.empty()) {
    auto [body_ec, body_written] =
        co_await boost::asio::async_write(stream, boost::asio::buffer(buffer), as_tuple(use_awaitable));
    if (auto failure = detail::write_failure(body_ec, body_written, buffer.size())) {
      co_return std::unexpected(std::move(*failure));
    }
  }
  if constexpr (detail::Flushable<Stream>) {
    auto [flush_ec] = co_await stream.async_flush(as_tuple(use_awaitable));
    if (flush_ec) co_return std::unexpected(detail::io_failure(flush_ec));
  }
  co_return std::expected<void, TransportError>{};
}

// Writes one frame as one write of header and body together: over TLS the
// frame leaves as one run of records and one system call instead of a
// record and a call for the header alone, and the peer reads it in one go.
// The bytes are those of write_message; the same rules apply.
template <typename Stream>
boost::asio::awaitable<std::expected<void, TransportError>> write_frame(
    Stream& stream, const SessionMessage& message, proto::Bytes& buffer) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  if (auto encoded = detail::encode_frame(message, buffer); !encoded) {
    co_return std::unexpected(std::move(encoded.error()));
  }
  auto [ec, written] = co_await boost::asio::async_write(stream, boost::asio::buffer(buffer), as_tuple(use_awaitable));
  if (auto failure = detail::write_failure(ec, written, buffer.size())) co_return std::unexpected(std::move(*failure));
  if constexpr (detail::Flushable<Stream>) {
    auto [flush_ec] = co_await stream.async_flush(as_tuple(use_awaitable));
    if (flush_ec) co_return std::unexpected(detail::io_failure(flush_ec));
  }
  co_return std::expected<void, TransportError>{};
}

// Reads one frame. A length over `max_length` (kMaxFrameLength unless the
// caller is stricter, as a Host is before authentication) is refused before
// anything is allocated or any body byte read. The body buffer grows with
// the bytes that have arrived (doubling from 64 KiB), never straight to the
// announced length: a peer that announces a large frame and trickles it
// holds about twice what it sent.
template <typename Stream>
boost::asio::awaitable<std::expected<SessionMessage, TransportError>> read_message(
    Stream& stream, std::size_t max_length = kMaxFrameLength) {
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  std::array<std::uint8_t, 4> header{};
  auto [header_ec, header_read] =
      co_await boost::asio::async_read(stream, boost::asio::buffer(header), as_tuple(use_awaitable));
  if (header_ec) co_return std::unexpected(detail::read_failure(header_ec));
  const std::uint32_t length = detail::parse_header(header);
  if (length > kMaxFrameLength || length > max_length) {
    co_return std::unexpected(TransportError::message_too_large(length));
  }
  proto::Bytes body;
  std::size_t filled = 0;
  while (filled < length) {
    body.resize(detail::next_body_size(filled, length));
    auto [body_ec, body_read] = co_await boost::asio::async_read(
        stream, boost::asio::buffer(body.data() + filled, body.size() - filled), as_tuple(use_awaitable));
    if (body_ec) co_return std::unexpected(detail::read_failure(body_ec));
    filled = body.size();
  }
  co_return detail::decode_body(body);
}

}  // namespace telvo::framed
