// The relay tunnel against the relay double: what it sends at the upgrade,
// how it carries the stream both ways, and how each misbehaving relay ends
// it.
#include "runtime/relay/tunnel.h"
#include "runtime/relay/control_budget.h"
#include "runtime/relay/tests/support/relay_fixture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace telvo::relay {
namespace {

using telvo::testing::Misbehaviour;
using telvo::testing::RelayDouble;
using telvo::testing::RelayStats;
using testing::IoThread;
using testing::read_exactly;
using testing::read_to_end;
using testing::TrustedAuthority;

constexpr const char* kToken = "device-token-1";

signaling::RelayCredentials ticket(const RelayDouble& relay, std::string session, std::string role) {
  return {relay.url(), kToken, std::move(session), std::move(role)};
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class RelayTunnelTest : public ::testing::Test {
protected:
  // Opens a tunnel and accepts the bridge's connection on its listener.
  struct Opened {
    RelayTunnel tunnel;
    tcp::socket stream;
  };
  Opened open(const signaling::RelayCredentials& t) {
    auto tunnel = io.run(open_tunnel(t));
    if (!tunnel) throw std::runtime_error("open failed: " + tunnel.error().chain_text());
    auto accepted = io.run(accept_bridge(*tunnel));
    if (!accepted) throw std::runtime_error("accept failed: " + accepted.error().message());
    return Opened{std::move(*tunnel), std::move(*accepted)};
  }

  TrustedAuthority trust;
  RelayDouble relay{trust.authority};
  IoThread io;
};

TEST_F(RelayTunnelTest, UpgradeCarriesTheFiveHeadersInOrderOnTheTunnelPath) {
  auto host = open(ticket(relay, "s-headers", "host"));
  ASSERT_TRUE(relay.wait_for([](const RelayStats& s) { return s.upgrades.size() == 1; }));
  const auto upgrade = relay.stats().upgrades.at(0);
  EXPECT_EQ(upgrade.target, "/api/connections/tunnel");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"x-ovra-client-version", "0.2.5"}, {"x-ovra-platform", "windows"}, {"x-device-token", kToken},
      {"x-session-id", "s-headers"},      {"x-session-role", "host"}};
  std::vector<std::pair<std::string, std::string>> ours;
  for (auto [name, value] : upgrade.headers) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.starts_with("x-")) ours.emplace_back(name, value);
  }
  EXPECT_EQ(ours, expected);
}

TEST_F(RelayTunnelTest, CarriesBothWaysAndSplitsOneLargeWriteIntoMessagesOfAtMost32768Bytes) {
  auto host = open(ticket(relay, "s-pass", "host"));
  auto controller = open(ticket(relay, "s-pass", "controller"));

  const std::string upload = pattern(100000);
  asio::write(controller.stream, asio::buffer(upload));
  EXPECT_EQ(read_exactly(host.stream, upload.size()), upload);
  const std::string answer = "answer from the host";
  asio::write(host.stream, asio::buffer(answer));
  EXPECT_EQ(read_exactly(controller.stream, answer.size()), answer);

  ASSERT_TRUE(relay.wait_for([&](const RelayStats& s) { return s.controller_bytes.size() == upload.size(); }));
  const auto stats = relay.stats();
  EXPECT_EQ(stats.controller_bytes, upload);
  EXPECT_GE(stats.from_controller.size(), 4u);  // 100000 bytes need at least four
  for (auto size : stats.from_controller) {
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, kOutgoingMessageBytes);
  }
}

TEST_F(RelayTunnelTest, SessionClosingItsSideEndsTheWebSocketWithoutACloseMessage) {
  auto host = open(ticket(relay, "s-close", "host"));
  auto controller = open(ticket(relay, "s-close", "controller"));
  asio::write(controller.stream, asio::buffer(std::string("last words")));
  EXPECT_EQ(read_exactly(host.stream, 10), "last words");
  controller.stream.shutdown(tcp::socket::shutdown_send);

  ASSERT_TRUE(relay.wait_for([](const RelayStats& s) { return s.connections_ended >= 1; }));
  EXPECT_EQ(relay.stats().close_messages_received, 0);
  // The relay then closes the other side, whose session sees the end.
  EXPECT_EQ(read_to_end(host.stream), "");
  ASSERT_TRUE(relay.wait_for([](const RelayStats& s) { return s.connections_ended == 2; }));
  EXPECT_TRUE(host.tunnel.bridge.finished() || relay.wait_for([&](const RelayStats&) {
    return host.tunnel.bridge.finished();
  }));
}

// Each of these ends the tunnel; the session on the loopback side sees the
// end of its stream and nothing of what the relay sent.
TEST_F(RelayTunnelTest, MisbehavingRelayEndsTheTunnel) {
  const std::vector<std::pair<const char*, Misbehaviour>> cases = {
      {"text message", Misbehaviour::Text},
      {"binary message of 65537 bytes", Misbehaviour::Oversized},
      {"close message", Misbehaviour::Close},
      {"masked frame", Misbehaviour::Masked},
      {"pings without end", Misbehaviour::PingFlood},
  };
  int n = 0;
  for (const auto& [name, misbehaviour] : cases) {
    SCOPED_TRACE(name);
    relay.set_misbehaviour(misbehaviour);
    auto host = open(ticket(relay, "s-bad-" + std::to_string(++n), "host"));
    EXPECT_EQ(read_to_end(host.stream), "");
    EXPECT_TRUE(relay.wait_for([&](const RelayStats&) { return host.tunnel.bridge.finished(); }));
  }
}

TEST_F(RelayTunnelTest, EmptyBinaryMessageWritesNothingAndTheTunnelStaysOpen) {
  relay.set_misbehaviour(Misbehaviour::Empty);
  auto host = open(ticket(relay, "s-empty", "host"));
  relay.set_misbehaviour(Misbehaviour::None);
  auto controller = open(ticket(relay, "s-empty", "controller"));
  asio::write(controller.stream, asio::buffer(std::string("first")));
  EXPECT_EQ(read_exactly(host.stream, 5), "first");
  EXPECT_FALSE(host.tunnel.bridge.finished());
}

TEST_F(RelayTunnelTest, AbortEndsTheBridgeAndItsConnections) {
  auto host = open(ticket(relay, "s-abort", "host"));
  host.tunnel.bridge.abort();
  EXPECT_EQ(read_to_end(host.stream), "");
  EXPECT_TRUE(relay.wait_for([](const RelayStats& s) { return s.connections_ended == 1; }));
  EXPECT_TRUE(relay.wait_for([&](const RelayStats&) { return host.tunnel.bridge.finished(); }));
}

// A relay that only pings now and then keeps the tunnel (that is what
// pings are for), and aborting the bridge still ends it while the pings
// keep coming.
TEST_F(RelayTunnelTest, AbortEndsTheBridgeWhileTheRelayKeepsPinging) {
  relay.set_misbehaviour(Misbehaviour::PingTrickle);
  auto host = open(ticket(relay, "s-pings", "host"));
  host.tunnel.bridge.abort();
  EXPECT_EQ(read_to_end(host.stream), "");
  EXPECT_TRUE(relay.wait_for([&](const RelayStats&) { return host.tunnel.bridge.finished(); }));
}

TEST(ControlFrameBudget, AHundredFramesInTenSecondsPassAndTheNextFails) {
  ControlFrameBudget budget;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < kControlFramesPerWindow; ++i) {
    ASSERT_TRUE(budget.take(t0 + std::chrono::milliseconds(i))) << i;
  }
  EXPECT_FALSE(budget.take(t0 + std::chrono::seconds(9)));
  // A new window starts once ten seconds have passed since the first.
  EXPECT_TRUE(budget.take(t0 + kControlFrameWindow));
}

TEST_F(RelayTunnelTest, OpenRefusesWhatItMustNotOpenBeforeAnyConnection) {
  const std::vector<std::tuple<const char*, signaling::RelayCredentials, std::string>> cases = {
      {"upper-case scheme", {"WSS://127.0.0.1:1/api/connections/tunnel", kToken, "s", "host"}, "Relay requires verified WSS"},
      {"plain ws", {"ws://127.0.0.1:1/api/connections/tunnel", kToken, "s", "host"}, "Relay requires verified WSS"},
      {"empty", {"", kToken, "s", "host"}, "Relay requires verified WSS"},
      {"scheme only", {"wss:/", kToken, "s", "host"}, "Relay requires verified WSS"},
      {"token with a line feed", {relay.url(), "tok\nen", "s", "host"}, "Invalid HTTP header value for X-Device-Token"},
      {"session id with a carriage return", {relay.url(), kToken, "s\r", "host"}, "Invalid HTTP header value for X-Session-ID"},
      {"role with DEL", {relay.url(), kToken, "s", "ho\x7fst"}, "Invalid HTTP header value for X-Session-Role"},
      {"user information", {"wss://user@127.0.0.1:1/x", kToken, "s", "host"}, "Invalid relay URL"},
      {"port out of range", {"wss://127.0.0.1:65536/x", kToken, "s", "host"}, "Invalid relay URL"},
  };
  for (const auto& [name, t, message] : cases) {
    SCOPED_TRACE(name);
    auto tunnel = io.run(open_tunnel(t));
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().message(), message);
  }
  EXPECT_EQ(relay.stats().tls_connections, 0);
}

TEST_F(RelayTunnelTest, OpenFailsOnAnUntrustedOrMisnamedCertificateAndARefusedUpgrade) {
  // Another authority's relay.
  telvo::testing::TestAuthority stranger;
  RelayDouble untrusted(stranger);
  auto a = io.run(open_tunnel({untrusted.url(), kToken, "s-1", "host"}));
  ASSERT_FALSE(a);
  EXPECT_TRUE(untrusted.stats().upgrades.empty());

  // Our authority, but a certificate for another name than the address.
  RelayDouble misnamed(trust.authority, {"relay.telvo.test"});
  auto b = io.run(open_tunnel({misnamed.url(), kToken, "s-2", "host"}));
  ASSERT_FALSE(b);
  EXPECT_TRUE(misnamed.stats().upgrades.empty());

  // The right name is accepted, sent as the server name.
  auto c = io.run(open_tunnel({relay.url("localhost"), kToken, "s-3", "host"}));
  EXPECT_TRUE(c) << c.error().chain_text();

  relay.set_misbehaviour(Misbehaviour::RefuseUpgrade);
  auto d = io.run(open_tunnel({relay.url(), kToken, "s-4", "host"}));
  ASSERT_FALSE(d);
  EXPECT_EQ(relay.stats().upgrades.size(), 2u);
}

TEST_F(RelayTunnelTest, RelayThatNeverAnswersTheUpgradeFailsTheOpenAtItsLimit) {
  relay.set_misbehaviour(Misbehaviour::NeverAnswer);
  TunnelOptions options;
  options.open_limit = std::chrono::milliseconds(300);
  auto tunnel = io.run(open_tunnel(ticket(relay, "s-silent", "host"), options));
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().message(), kOpenTimedOutText);
  EXPECT_EQ(relay.stats().upgrades.size(), 1u);
}

}  // namespace
}  // namespace telvo::relay
