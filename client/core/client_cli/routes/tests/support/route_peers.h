// Peers for the route tests: a Host identity with its two TLS
// configurations, and the Controller's side of one candidate handshake.
#pragma once

#include "client_cli/routes/candidate.h"
#include "runtime/relay/tests/support/relay_fixture.h"
#include "transport/tls.h"
#include "transport/tls_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace telvo::direct::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using relay::testing::IoThread;

inline const std::string kProof = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct HostIdentity {
  HostIdentity() {
    auto id = tls::generate_identity();
    if (!id) throw std::runtime_error(id.error().display());
    identity = *id;
    auto s = tls::server_config(identity);
    if (!s) throw std::runtime_error(s.error().message());
    server = *s;
    auto c = tls::pinned_client_config(identity.cert_der);
    if (!c) throw std::runtime_error(c.error().message());
    client = *c;
  }
  tls::SelfSignedIdentity identity;
  tls::ServerConfigPtr server;
  tls::ClientConfigPtr client;
};

// What a Controller saw on one candidate connection.
struct Seen {
  bool tls = false;                 // the handshake completed
  std::optional<char> answer;       // the byte that came back, if any
  bool closed = false;              // the Host closed the connection
};

// The Controller side of one candidate: TLS, `proof`, then (when
// `commit` is given and the Host answered) the commit byte and `payload`.
// Holds the stream in `keep` when asked, so the connection stays open.
inline asio::awaitable<Seen> try_candidate(tcp::endpoint address, tls::ClientConfigPtr config, std::string proof,
                                           std::optional<char> commit = std::nullopt, std::string payload = {},
                                           std::shared_ptr<std::optional<tls::TlsStream<tcp::socket>>> keep = nullptr) {
  Seen seen;
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [cec] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return seen;
  auto stream = co_await tls::connect(*config, std::move(socket));
  if (!stream) {
    seen.closed = true;
    co_return seen;
  }
  seen.tls = true;
  co_await asio::async_write(*stream, asio::buffer(proof), asio::as_tuple(asio::use_awaitable));
  char byte = 0;
  auto [rec, n] = co_await asio::async_read(*stream, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
  if (rec || n != 1) {
    seen.closed = true;
    co_return seen;
  }
  seen.answer = byte;
  if (commit) {
    std::string out(1, *commit);
    out += payload;
    co_await asio::async_write(*stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    if (!keep) {
      // Wait for the Host's end (it closes a wrong commit).
      auto [ec2, n2] = co_await asio::async_read(*stream, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      seen.closed = ec2 || n2 == 0;
    }
  }
  if (keep) keep->emplace(std::move(*stream));
  co_return seen;
}

}  // namespace telvo::direct::testing
