/*
 * Runs real TLS handshakes over loopback TCP to pin down which servers a pinned client accepts.
 * The helper handshake builds a server and a client configuration, runs both ends as coroutines on
 * one io_context and returns an Outcome that the tests inspect. Identities come from
 * generate_identity or, to show that another generator's certificates work too, from the openssl
 * command. The last two tests go around the helper: one needs no connection, the other needs a
 * server that hangs up.
 */
#include "transport/tls_stream.h"

#include "support/test_support.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace telvo::tls {
namespace {

using tcp = asio::ip::tcp;

// Filled in by both coroutines of handshake. An empty client_error alone does not prove success,
// since it is also the starting value; the echo and server_done show that the exchange really ran.
struct Outcome {
  std::optional<boost::system::error_code> client_error;  // nullopt: handshake passed
  std::string echoed;                                      // what came back through TLS
  bool server_done = false;
};

// One loopback connection: the server presents `server`, the client pins
// `pinned`; on success the client sends "hello" and reads the echo.
Outcome handshake(const SelfSignedIdentity& server, const std::vector<std::uint8_t>& pinned) {
  Outcome outcome;
  auto server_cfg = server_config(server);
  auto client_cfg = pinned_client_config(pinned);
  EXPECT_TRUE(server_cfg && client_cfg);
  // EXPECT_TRUE records a failure but carries on, so this return keeps the dereferences below away
  // from a missing configuration.
  if (!server_cfg || !client_cfg) return outcome;

  asio::io_context io;
  // Port 0 lets the system pick a free port, so parallel test runs do not collide; the client
  // learns the real port from local_endpoint.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto endpoint = acceptor.local_endpoint();

  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto tls = co_await accept(**server_cfg, std::move(socket));
    // A failed handshake skips the echo but still reaches server_done, so that flag means the
    // server coroutine ended, not that it succeeded.
    if (tls) {
      char buf[5];
      // as_tuple turns a read error into a value, so a client that leaves early does not throw
      // past the line that sets server_done.
      auto [ec, n] = co_await asio::async_read(*tls, asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (!ec) co_await asio::async_write(*tls, asio::buffer(buf, n), asio::as_tuple(asio::use_awaitable));
    }
    outcome.server_done = true;
  }, asio::detached);

  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    co_await socket.async_connect(endpoint, asio::use_awaitable);
    auto tls = co_await connect(**client_cfg, std::move(socket));
    if (!tls) {
      outcome.client_error = tls.error();
      co_return;
    }
    // Without as_tuple a failed write or read throws and ends this coroutine. The detached handler
    // drops the exception, so the test sees it as an empty echo.
    co_await asio::async_write(*tls, asio::buffer("hello", 5), asio::use_awaitable);
    char buf[5];
    co_await asio::async_read(*tls, asio::buffer(buf), asio::use_awaitable);
    outcome.echoed.assign(buf, 5);
  }, asio::detached);

  // Returns as soon as both coroutines have finished; the ten seconds only bound a hang. The
  // lambdas capture locals by reference, so the loop has to run before this function returns.
  io.run_for(std::chrono::seconds(10));
  return outcome;
}

// A certificate and key made by the openssl command for `dns_name`.
std::optional<SelfSignedIdentity> openssl_identity(const testing::TempDir& dir, const std::string& dns_name) {
  const std::string d = dir.path().string();
  // The common name is "other" on purpose: the wanted name appears only as a subject alternative
  // name. The key is converted to PKCS#8 DER, the form SelfSignedIdentity holds.
  const std::string cmd =
      "cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-keyout k.pem -out c.pem -subj /CN=other -days 2 -addext subjectAltName=DNS:" + dns_name +
      " >/dev/null 2>&1 && openssl x509 -in c.pem -outform der -out c.der && "
      "openssl pkcs8 -topk8 -nocrypt -in k.pem -outform der -out k.der";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return SelfSignedIdentity{bytes(testing::read_file(dir / "c.der")), bytes(testing::read_file(dir / "k.der"))};
}

TEST(TlsHandshake, PinnedClientAcceptsThePinnedHostOnly) {
  auto a = generate_identity();
  auto b = generate_identity();
  ASSERT_TRUE(a && b);

  auto accepted = handshake(*a, a->cert_der);
  // The streamed message is evaluated only when the expectation fails, that is, when client_error
  // holds a value, so the dereference is valid.
  EXPECT_FALSE(accepted.client_error) << accepted.client_error->message();
  EXPECT_EQ(accepted.echoed, "hello");
  EXPECT_TRUE(accepted.server_done);

  // Server b has a well-formed certificate for the same host name, so the pin is the one thing
  // that can refuse it.
  auto refused = handshake(*b, a->cert_der);
  ASSERT_TRUE(refused.client_error);
  EXPECT_EQ(refused.client_error->category(), asio::error::get_ssl_category());
  EXPECT_NE(refused.client_error->message().find("certificate verify failed"), std::string::npos)
      << refused.client_error->message();
  // handshake_error must keep the OpenSSL reason in its chain, not just say that the handshake
  // failed.
  EXPECT_NE(handshake_error(*refused.client_error).chain_text().find("certificate verify failed"),
            std::string::npos);
  EXPECT_TRUE(refused.echoed.empty());
}

TEST(TlsHandshake, PinnedCertificateMustNameTheHostServerName) {
  testing::TempDir right_dir, wrong_dir;
  auto right = openssl_identity(right_dir, std::string(kHostServerName));
  // This certificate is also the one pinned below, which leaves the name check as the reason for
  // refusal.
  auto wrong = openssl_identity(wrong_dir, "other.invalid");
  ASSERT_TRUE(right && wrong) << "openssl command failed";

  // A certificate from another generator works when it carries the name...
  auto accepted = handshake(*right, right->cert_der);
  EXPECT_FALSE(accepted.client_error) << accepted.client_error->message();
  EXPECT_EQ(accepted.echoed, "hello");

  // ...and is refused, even though pinned, when it names anything else.
  auto refused = handshake(*wrong, wrong->cert_der);
  ASSERT_TRUE(refused.client_error);
  EXPECT_NE(refused.client_error->message().find("certificate verify failed"), std::string::npos)
      << refused.client_error->message();
  EXPECT_TRUE(refused.echoed.empty());
}

TEST(TlsHandshake, ServerConfigRefusesAKeyOfAnotherCertificate) {
  auto a = generate_identity();
  auto b = generate_identity();
  ASSERT_TRUE(a && b);
  // Both halves are valid on their own, so parsing succeeds and the failure comes from comparing
  // the key with the certificate.
  auto mixed = server_config(SelfSignedIdentity{a->cert_der, b->key_der});
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().chain_text().find("does not match"), std::string::npos);
}

TEST(TlsHandshake, ConnectionClosedDuringHandshakeKeepsItsKind) {
  auto a = generate_identity();
  ASSERT_TRUE(a);
  auto client_cfg = pinned_client_config(a->cert_der);
  ASSERT_TRUE(client_cfg);
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::optional<boost::system::error_code> error;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.close();  // the peer vanishes before answering the hello
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    co_await socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto tls = co_await connect(**client_cfg, std::move(socket));
    if (!tls) error = tls.error();
  }, asio::detached);
  io.run_for(std::chrono::seconds(10));
  // Also fails if the client is still waiting when the ten seconds run out, since error is set
  // only after connect returns.
  ASSERT_TRUE(error);
  // Which code arrives depends on timing and on whether the hello was still unread when the socket
  // closed, so each form of a lost connection is accepted.
  EXPECT_TRUE(*error == asio::error::eof || *error == asio::error::connection_reset ||
              *error == asio::ssl::error::stream_truncated)
      << error->message();
}

}  // namespace
}  // namespace telvo::tls
