// What a Host does with connections that misbehave before or after
// authentication, and with blocking work that fails: the connection at fault
// pays, the Host and its other sessions go on.
#include "client_cli/host/tests/support/host_support.h"

#include "client_cli/host/commands.h"
#include "proto/session.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace telvo::lib::testing {
namespace {

using proto::ControlCommand;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

struct BadInput : ::testing::Test {
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::unique_ptr<HostRun> host;
  asio::io_context io;

  void start(HostRun::Config config) { host = std::make_unique<HostRun>(config, fake_environment(world)); }

  tcp::socket connect() {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), host->port()));
    return socket;
  }

  // The next frame's body, or nothing once the Host has closed.
  static std::optional<SessionMessage> read_frame(tcp::socket& socket) {
    std::array<std::uint8_t, 4> header{};
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(header), ec);
    if (ec) return std::nullopt;
    const std::size_t length = std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 |
                               std::size_t(header[2]) << 8 | header[3];
    std::vector<std::uint8_t> body(length);
    asio::read(socket, asio::buffer(body), ec);
    if (ec) return std::nullopt;
    auto message = proto::decode_session_message(body);
    if (!message) return std::nullopt;
    return std::move(*message);
  }
};

TEST_F(BadInput, OversizedAnswerIsRefusedUnreadAndCountsAsAFailedAttempt) {
  start({.password = "pw"});
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto socket = connect();
    auto challenge = read_frame(socket);
    ASSERT_TRUE(challenge && challenge->has_auth_challenge());
    // 60 MiB announced, then some of the body; the Host closes at the header.
    std::vector<std::uint8_t> bytes(4 + 1000, 0x3A);
    bytes[0] = 0x03;
    bytes[1] = 0xC0;
    bytes[2] = 0x00;
    bytes[3] = 0x00;
    asio::write(socket, asio::buffer(bytes));
    EXPECT_FALSE(read_frame(socket).has_value()) << "no verdict, the connection ends";
  }
  // The fourth connection from the address is locked out.
  TestController locked(host->port());
  auto refusal = locked.read();
  ASSERT_TRUE(refusal) << refusal.error();
  ASSERT_TRUE(refusal->has_auth_result());
  EXPECT_EQ(refusal->auth_result().error_message().rfind("Account temporarily locked", 0), 0u);
}

TEST_F(BadInput, AnswerUpToTheSmallLimitIsStillJudged) {
  start({.password = "pw"});
  auto socket = connect();
  ASSERT_TRUE(read_frame(socket));
  AuthResponse response;
  response.set_auth_tag(std::string(60000, 'x'));
  proto::Bytes body;
  ASSERT_TRUE(proto::encode(proto::new_session_message(response), body));
  std::vector<std::uint8_t> frame(4 + body.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(body.size() >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  asio::write(socket, asio::buffer(frame));
  auto verdict = read_frame(socket);
  ASSERT_TRUE(verdict && verdict->has_auth_result());
  EXPECT_EQ(verdict->auth_result().error_message(), "Invalid password");
}

TEST_F(BadInput, ConnectionsWaitingForTheirVerdictAreBoundedAndSessionsGoOn) {
  start({.password = "pw"});
  TestController live(host->port());
  ASSERT_TRUE(live.authenticate("pw").authenticated());
  ASSERT_TRUE(live.read_until(SessionMessage::kVideoPacket));

  std::vector<tcp::socket> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(connect());
    auto challenge = read_frame(idle.back());
    ASSERT_TRUE(challenge && challenge->has_auth_challenge()) << i;
  }
  // The 65th is closed as it arrives: no challenge.
  auto refused = connect();
  EXPECT_FALSE(read_frame(refused).has_value());
  // The session already running is not one of them.
  ASSERT_TRUE(live.read_until(SessionMessage::kVideoPacket));

  idle.clear();
  // The idle ones' slots come back as the Host notices their ends.
  bool served = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !served && std::chrono::steady_clock::now() < deadline;) {
    auto socket = connect();
    auto challenge = read_frame(socket);
    served = challenge && challenge->has_auth_challenge();
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

struct FailingJob {
  const char* name;
  ControlCommand command;
  ControlCommand reply;
  const char* text;
};

class FailingBlockingJobs : public BadInput, public ::testing::WithParamInterface<FailingJob> {};

TEST_P(FailingBlockingJobs, AreAnsweredWithTheirTextAndTheHostGoesOn) {
  const auto& c = GetParam();
  world->service->is_enrolled = true;
  world->service->sas = true;
  world->service->requests_throw = true;
  start({.password = "pw", .tls = true, .synthetic = false});
  {
    TestController controller(host->port(), host->certificate());
    ASSERT_TRUE(controller.authenticate("pw").authenticated());
    ASSERT_TRUE(world->last_enabled);
    controller.write(control(c.command));
    auto reply = controller.read_until(SessionMessage::kControlMessage);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->control_message().command(), proto::to_wire(c.reply));
    EXPECT_EQ(reply->control_message().message(), c.text);
    EXPECT_FALSE(reply->control_message().succeeded());
    // The same session still answers.
    controller.write(control(ControlCommand::Ping));
    ASSERT_TRUE(controller.read_until(SessionMessage::kVideoPacket));
  }
  world->service->requests_throw = false;
  TestController next(host->port(), host->certificate());
  EXPECT_TRUE(next.authenticate("pw").authenticated());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingBlockingJobs,
    ::testing::Values(FailingJob{"signin", ControlCommand::WindowsSignin, ControlCommand::WindowsSigninStatus,
                                 host_text::kSigninIncomplete},
                      FailingJob{"console", ControlCommand::MoveToConsole, ControlCommand::MoveToConsoleStatus,
                                 host_text::kConsoleIncomplete},
                      FailingJob{"sas", ControlCommand::SendSecureAttention,
                                 ControlCommand::SecureAttentionStatus, host_text::kSasWorkerUnavailable}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvo::lib::testing
