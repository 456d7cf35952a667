// TLS handshakes over an established byte stream (TCP socket or any Asio
// stream), with the configurations of transport/tls.h. Includes Asio's SSL
// layer: include it only where a handshake happens.
//
//   auto tls = co_await tls::connect(*client_config, std::move(socket));
//   if (!tls) ...tls.error() is the handshake's error code...
//
// The returned stream refers to the configuration's OpenSSL context: keep the
// ConfigPtr alive as long as the stream (sessions hold it anyway).
// No time limit is applied here; callers bound the handshake themselves.
#pragma once

#include "transport/tls.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <utility>

namespace telvo::tls {

namespace asio = boost::asio;

template <typename Stream>
using TlsStream = asio::ssl::stream<Stream>;

// The OpenSSL context inside a configuration. Streams made from one context
// may run handshakes concurrently; the context is never changed after it was
// built.
asio::ssl::context& native_context(const ServerConfig& config);
asio::ssl::context& native_context(const ClientConfig& config);

// Sets the server name (indication and certificate check) on a client
// connection before its handshake.
boost::system::error_code prepare_client(SSL* ssl);

// The client handshake under kHostServerName. Socket errors keep their
// codes; a certificate that is not the pinned one or any TLS failure comes
// as an SSL-category error whose message names the reason.
template <typename Stream>
asio::awaitable<std::expected<TlsStream<Stream>, boost::system::error_code>> connect(
    const ClientConfig& config, Stream stream) {
  TlsStream<Stream> tls(std::move(stream), native_context(config));
  if (auto ec = prepare_client(tls.native_handle())) co_return std::unexpected(ec);
  auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client,
                                           asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec);
  co_return std::move(tls);
}

// The Host's server handshake with its identity.
template <typename Stream>
asio::awaitable<std::expected<TlsStream<Stream>, boost::system::error_code>> accept(
    const ServerConfig& config, Stream stream) {
  TlsStream<Stream> tls(std::move(stream), native_context(config));
  auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server,
                                           asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec);
  co_return std::move(tls);
}

// "TLS handshake failed: <reason>" as an error value, for callers that
// report rather than inspect the code.
common::Error handshake_error(const boost::system::error_code& ec);

}  // namespace telvo::tls
