#include "client_cli/routes/candidate.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/spdlog.h>

namespace telvo::direct {

namespace {

common::Error proof_failed(const boost::system::error_code& ec) {
  return common::Error::caused_by(std::string(kProofFailedText), ec.message());
}

}  // namespace

asio::awaitable<CandidateResult> connect_candidate(tcp::endpoint address, tls::ClientConfigPtr config,
                                                   std::string_view proof) {
  const std::string proof_text(proof);
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [cec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  if (cec) {
    spdlog::debug("Direct candidate {} unreachable: {}", address.address().to_string(), cec.message());
    co_return NoRoute{};
  }
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);

  auto tls_stream = co_await tls::connect(*config, std::move(socket));
  if (!tls_stream) {
    // Whatever answered is not this Host: another device on a private
    // address that happens to be ours too, or a peer that went away.
    spdlog::debug("Direct candidate {} is not the Host: {}", address.address().to_string(),
                  tls_stream.error().message());
    co_return NoRoute{};
  }
  ClientRoute route{config, std::make_unique<tls::TlsStream<tcp::socket>>(std::move(*tls_stream))};

  auto [wec, written] = co_await asio::async_write(*route.stream, asio::buffer(proof_text),
                                                   asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return proof_failed(wec);
  char answer = 0;
  auto [rec, got] = co_await asio::async_read(*route.stream, asio::buffer(&answer, 1),
                                              asio::as_tuple(asio::use_awaitable));
  (void)got;
  if (rec) co_return proof_failed(rec);
  if (answer != kProofAccepted) co_return common::Error(std::string(kProofRejectedText));
  co_return std::move(route);
}

}  // namespace telvo::direct
