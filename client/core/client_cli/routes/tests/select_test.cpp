// The Controller's route choice between two network namespaces: the Host's
// candidates on real addresses of one side, the Controller and the relay
// double on the other.
#include "client_cli/routes/acceptor.h"
#include "client_cli/routes/select.h"
#include "client_cli/routes/tests/support/netns.h"
#include "client_cli/routes/tests/support/route_peers.h"
#include "runtime/relay/loopback.h"
#include "support/test_support.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace telvo::direct {
namespace {

// The last line of a log, without its line feed.
std::string last_line(const std::string& log) {
  const std::string body = log.ends_with('\n') ? log.substr(0, log.size() - 1) : log;
  return body.substr(body.rfind('\n') + 1);
}

using relay::testing::read_exactly;
using relay::testing::TrustedAuthority;
using telvo::testing::RelayDouble;
using telvo::testing::RelayStats;
using testing::HostIdentity;
using testing::IoThread;
using testing::kProof;
using testing::NetSide;
using testing::VethNamespaces;

constexpr const char* kSession = "s-route";

// What a fake candidate does with the connection it accepts.
enum class Peer {
  NotTls,        // another device that speaks something else
  OtherCert,     // another device with a certificate of its own
  ClosesOnProof, // the Host, closing after a proof it does not take
  AnswersX,      // the Host, answering with a byte other than "m"
  Records,       // the Host: answers "m" and records what follows
};

struct PeerLog {
  std::mutex mutex;
  int accepted = 0;
  std::string after_proof;  // bytes received after the proof
};

asio::awaitable<void> fake_peer(tcp::acceptor listener, Peer kind, tls::ServerConfigPtr config,
                                std::shared_ptr<PeerLog> log) {
  auto [ec, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  listener.close();  // one connection; the address is free for the next case
  {
    std::lock_guard lock(log->mutex);
    ++log->accepted;
  }
  if (kind == Peer::NotTls) {
    co_await asio::async_write(socket, asio::buffer(std::string("SSH-2.0-printer\r\n")),
                               asio::as_tuple(asio::use_awaitable));
    char b;
    co_await socket.async_read_some(asio::buffer(&b, 1), asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  auto stream = co_await tls::accept(*config, std::move(socket));
  if (!stream) co_return;
  std::string proof(64, '\0');
  auto [rec, n] = co_await asio::async_read(*stream, asio::buffer(proof), asio::as_tuple(asio::use_awaitable));
  if (rec) co_return;
  if (kind == Peer::ClosesOnProof || kind == Peer::OtherCert) co_return;
  const char answer = kind == Peer::AnswersX ? 'x' : 'm';
  co_await asio::async_write(*stream, asio::buffer(&answer, 1), asio::as_tuple(asio::use_awaitable));
  char buffer[256];
  for (;;) {
    auto [e, got] = co_await stream->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (e) co_return;
    std::lock_guard lock(log->mutex);
    log->after_proof.append(buffer, got);
  }
}

class RouteChoiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    net = VethNamespaces::create(why);
    if (!net) TELVO_SKIP_OR_FAIL(why);
    inside.emplace(net->enter(NetSide::Controller));
    trust.emplace();
    relay_double.emplace(trust->authority);
    controller_io.emplace();
    {
      auto in_host = net->enter(NetSide::Host);
      host_io.emplace();
      // The candidates' shared port.
      tcp::acceptor probe(host_io->io(), tcp::endpoint(asio::ip::make_address(VethNamespaces::kHostAddress), 0));
      port = probe.local_endpoint().port();
    }
    certificate = trust->dir / "host.der";
    std::ofstream(certificate, std::ios::binary)
        .write(reinterpret_cast<const char*>(host.identity.cert_der.data()),
               static_cast<std::streamsize>(host.identity.cert_der.size()));
  }
  void TearDown() override {
    host_io.reset();
    controller_io.reset();
    relay_double.reset();
    inside.reset();
  }

  std::string endpoint(const char* address) const { return std::string(address) + ":" + std::to_string(port); }

  // A fake candidate on `address` (host side) behaving as `kind`.
  std::shared_ptr<PeerLog> peer(const char* address, Peer kind) {
    auto in_host = net->enter(NetSide::Host);
    auto log = std::make_shared<PeerLog>();
    tcp::acceptor listener(host_io->io(), tcp::endpoint(asio::ip::make_address(address), port));
    auto config = kind == Peer::OtherCert ? other.server : host.server;
    asio::co_spawn(host_io->io(), fake_peer(std::move(listener), kind, config, log), asio::detached);
    return log;
  }

  // A listener that takes TCP connections into its backlog and never
  // answers them.
  tcp::acceptor silent(const char* address) {
    auto in_host = net->enter(NetSide::Host);
    return tcp::acceptor(host_io->io(), tcp::endpoint(asio::ip::make_address(address), port));
  }

  RouteRequest request(std::vector<std::string> endpoints, bool with_certificate = true) {
    RouteRequest r;
    r.relay = {relay_double->url(), "device-token", kSession, "controller"};
    r.direct = signaling::DirectOffer{std::move(endpoints), kProof};
    if (with_certificate) r.certificate_file = certificate;
    r.root = trust->dir / "data";
    r.session_id = kSession;
    return r;
  }

  common::Result<RouteTunnel> choose(RouteRequest r) { return controller_io->run(select_route(std::move(r))); }

  std::string client_log() {
    std::ifstream in(trust->dir / "data" / "logs" / "client.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<VethNamespaces> net;
  std::optional<VethNamespaces::Inside> inside;
  std::optional<TrustedAuthority> trust;
  std::optional<RelayDouble> relay_double;
  std::optional<IoThread> controller_io;
  std::optional<IoThread> host_io;
  HostIdentity host;
  HostIdentity other;
  std::uint16_t port = 0;
  std::filesystem::path certificate;
};

TEST_F(RouteChoiceTest, NoOfferOpensTheRelayAtOnceWithoutACertificate) {
  RouteRequest r = request({});
  r.direct.reset();
  r.certificate_file.reset();
  auto route = choose(std::move(r));
  ASSERT_TRUE(route) << route.error().chain_text();
  EXPECT_TRUE(std::holds_alternative<relay::RelayTunnel>(*route));
  EXPECT_EQ(relay_double->stats().upgrades.size(), 1u);
  EXPECT_EQ(last_line(client_log()), "session s-route: selected AWS relay") << client_log();
  abort_route(*route);
}

TEST_F(RouteChoiceTest, ChecksBeforeAnyCandidateFailWithoutTheRelay) {
  const std::vector<std::tuple<const char*, RouteRequest, std::string>> cases = {
      {"offer without certificate", request({endpoint(VethNamespaces::kHostAddress)}, false),
       std::string(kNeedsCertificateText)},
      {"loopback candidate", request({"127.0.0.1:" + std::to_string(port)}), "Forbidden direct endpoint"},
      {"candidate without a port", request({VethNamespaces::kHostAddress}), "Invalid direct endpoint"},
  };
  for (const auto& [name, r, message] : cases) {
    SCOPED_TRACE(name);
    auto route = choose(r);
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().message(), message);
  }
  EXPECT_TRUE(relay_double->stats().upgrades.empty());
  EXPECT_EQ(client_log(), "");
}

// A first candidate that is some other device is passed over; the Host on
// the next candidate becomes the route, with "c" as the handshake's last
// byte and the session's bytes after it.
TEST_F(RouteChoiceTest, AnotherDeviceOnTheFirstCandidateFallsThroughToTheHost) {
  const std::vector<std::pair<const char*, std::optional<Peer>>> cases = {
      {"nothing listening", std::nullopt},
      {"no TLS", Peer::NotTls},
      {"another certificate", Peer::OtherCert},
  };
  for (const auto& [name, first] : cases) {
    SCOPED_TRACE(name);
    if (first) peer(VethNamespaces::kHostExtraAddresses[0], *first);
    auto host_log = peer(VethNamespaces::kHostAddress, Peer::Records);
    auto route = choose(request({endpoint(VethNamespaces::kHostExtraAddresses[0]), endpoint(VethNamespaces::kHostAddress)}));
    ASSERT_TRUE(route) << route.error().chain_text();
    ASSERT_TRUE(std::holds_alternative<DirectTunnel>(*route));
    auto stream = controller_io->run(accept_route(*route));
    ASSERT_TRUE(stream);
    asio::write(*stream, asio::buffer(std::string("session")));
    ASSERT_TRUE(relay_double->wait_for([&](const RelayStats&) {
      std::lock_guard lock(host_log->mutex);
      return host_log->after_proof.size() >= 8;
    }));
    {
      std::lock_guard lock(host_log->mutex);
      EXPECT_EQ(host_log->after_proof, "csession");
    }
    EXPECT_EQ(last_line(client_log()), "session s-route: selected direct TLS");
    abort_route(*route);
  }
  EXPECT_TRUE(relay_double->stats().upgrades.empty());
}

TEST_F(RouteChoiceTest, WhenEveryCandidateIsAnotherDeviceTheRelayCarriesTheSession) {
  peer(VethNamespaces::kHostExtraAddresses[0], Peer::NotTls);
  peer(VethNamespaces::kHostExtraAddresses[1], Peer::OtherCert);
  auto route = choose(request({endpoint(VethNamespaces::kHostExtraAddresses[0]),
                               endpoint(VethNamespaces::kHostExtraAddresses[1])}));
  ASSERT_TRUE(route) << route.error().chain_text();
  EXPECT_TRUE(std::holds_alternative<relay::RelayTunnel>(*route));
  EXPECT_EQ(relay_double->stats().upgrades.size(), 1u);
  EXPECT_EQ(last_line(client_log()), "session s-route: selected AWS relay");
  abort_route(*route);
}

TEST_F(RouteChoiceTest, ACandidateThatHangsEndsTheDirectAttemptAtTheDeadlineAndTheRestIsNotTried) {
  auto hanging = silent(VethNamespaces::kHostExtraAddresses[0]);
  auto host_log = peer(VethNamespaces::kHostAddress, Peer::Records);
  RouteRequest r = request({endpoint(VethNamespaces::kHostExtraAddresses[0]), endpoint(VethNamespaces::kHostAddress)});
  r.candidates_limit = std::chrono::milliseconds(400);
  auto route = choose(std::move(r));
  ASSERT_TRUE(route) << route.error().chain_text();
  EXPECT_TRUE(std::holds_alternative<relay::RelayTunnel>(*route));
  std::lock_guard lock(host_log->mutex);
  EXPECT_EQ(host_log->accepted, 0);
  abort_route(*route);
}

TEST_F(RouteChoiceTest, AFailedProofExchangeWithTheHostEndsTheChoiceWithoutTheRelay) {
  const std::vector<std::tuple<const char*, Peer, std::string_view>> cases = {
      {"closes after the proof", Peer::ClosesOnProof, kProofFailedText},
      {"answers another byte", Peer::AnswersX, kProofRejectedText},
  };
  for (const auto& [name, kind, message] : cases) {
    SCOPED_TRACE(name);
    peer(VethNamespaces::kHostAddress, kind);
    auto route = choose(request({endpoint(VethNamespaces::kHostAddress)}));
    ASSERT_FALSE(route);
    EXPECT_EQ(route.error().message(), message);
  }
  EXPECT_TRUE(relay_double->stats().upgrades.empty());
}

}  // namespace
}  // namespace telvo::direct
