#include "client_cli/host/tests/support/host_support.h"

#include "client_cli/host/commands.h"
#include "capture/synthetic.h"
#include "codec/decoder.h"
#include "proto/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace telvo::lib::testing {
namespace {

using proto::ControlCommand;
using namespace std::chrono_literals;

struct HostFixture : ::testing::Test {
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::unique_ptr<HostRun> host;

  void start(HostRun::Config config) { host = std::make_unique<HostRun>(config, fake_environment(world)); }
};

TEST_F(HostFixture, WithoutPasswordTheVerdictComesFirstAndFramesFollow) {
  start({});
  TestController controller(host->port());
  auto verdict = controller.read();
  ASSERT_TRUE(verdict) << verdict.error();
  ASSERT_TRUE(verdict->has_auth_result());
  EXPECT_EQ(verdict->sequence(), 2u);
  const auto& result = verdict->auth_result();
  EXPECT_TRUE(result.authenticated());
  EXPECT_EQ(result.session_id().rfind("sess-", 0), 0u);
  EXPECT_FALSE(result.supports_windows_signin());
  EXPECT_FALSE(result.supports_secure_attention());  // synthetic
  EXPECT_FALSE(world->last_enabled);
  expect_synthetic_stream(controller);
}

TEST_F(HostFixture, DisconnectEndsTheSessionAndTheHostKeepsListening) {
  start({});
  {
    TestController controller(host->port());
    ASSERT_TRUE(controller.read_until(SessionMessage::kVideoPacket));
    controller.write(control(ControlCommand::DisconnectSession));
    // The connection closes: reading runs into its end.
    std::expected<SessionMessage, std::string> next;
    do {
      next = controller.read();
    } while (next);
    EXPECT_EQ(next.error(), "Connection closed");
  }
  EXPECT_EQ(world->service->released, 0);  // the disabled client is released, not the fake
  TestController again(host->port());
  auto verdict = again.read();
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->auth_result().authenticated());
}

TEST_F(HostFixture, TheEndOfTheRunWaitsUntilItsSessionsHaveWoundDown) {
  start({});
  TestController first(host->port());
  ASSERT_TRUE(first.read_until(SessionMessage::kVideoPacket));
  TestController second(host->port());
  ASSERT_TRUE(second.read_until(SessionMessage::kVideoPacket));
  // Ending the run closes both sessions; once it has ended nothing of them
  // is left holding the run's environment (and with it this world).
  host.reset();
  EXPECT_EQ(world.use_count(), 1);
  // What was sent before still arrives; then the connection's end.
  std::expected<SessionMessage, std::string> next;
  do {
    next = first.read();
  } while (next);
  EXPECT_EQ(next.error(), "Connection closed");
}

TEST_F(HostFixture, PasswordChallengeWrongAnswersAndLockOut) {
  start({.password = "pw"});
  for (int attempt = 0; attempt < 3; ++attempt) {
    TestController controller(host->port());
    auto challenge = controller.read();
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(challenge->has_auth_challenge());
    EXPECT_EQ(challenge->sequence(), 1u);
    EXPECT_EQ(challenge->auth_challenge().argon2_iterations(), 3);
    EXPECT_EQ(challenge->auth_challenge().argon2_memory(), 65536);
    AuthResponse wrong;
    wrong.set_auth_tag("nope");
    controller.write(proto::new_session_message(std::move(wrong)));
    auto verdict = controller.read();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->sequence(), 2u);
    EXPECT_FALSE(verdict->auth_result().authenticated());
    EXPECT_EQ(verdict->auth_result().error_message(), "Invalid password");
    EXPECT_FALSE(verdict->auth_result().has_granted_permissions());
  }
  TestController locked(host->port());
  auto refusal = locked.read();
  ASSERT_TRUE(refusal);
  ASSERT_TRUE(refusal->has_auth_result());  // no challenge first
  EXPECT_EQ(refusal->sequence(), 1u);
  EXPECT_EQ(refusal->auth_result().error_message().rfind(
                "Account temporarily locked due to too many failed attempts. Try again in ", 0),
            0u);
}

TEST_F(HostFixture, AnyOtherMessageCountsAsWrongAnswer) {
  start({.password = "pw"});
  TestController controller(host->port());
  ASSERT_TRUE(controller.read());
  AttendedDecision decision;
  decision.set_accepted(true);
  controller.write(proto::new_session_message(std::move(decision)));
  auto verdict = controller.read();
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->auth_result().error_message(), "Invalid password");
}

TEST_F(HostFixture, CorrectPasswordOverPinnedTls) {
  start({.password = "pw", .tls = true});
  TestController controller(host->port(), host->certificate());
  auto result = controller.authenticate("pw");
  EXPECT_TRUE(result.authenticated());
  EXPECT_FALSE(world->last_enabled);  // synthetic: the service is never used
  expect_synthetic_stream(controller);
}

TEST_F(HostFixture, PlainClientOnTlsListenerIsRefusedAndOthersGoOn) {
  start({.password = "pw", .tls = true});
  TestController plain(host->port());
  plain.write(control(ControlCommand::Ping));
  auto nothing = plain.read();
  EXPECT_FALSE(nothing);
  TestController good(host->port(), host->certificate());
  EXPECT_TRUE(good.authenticate("pw").authenticated());
}

TEST(HostHandshake, SilentControllerIsDroppedWithoutVerdictAndNotCounted) {
  auto world = std::make_shared<FakeWorld>();
  HostRun host({.password = "pw"}, fake_environment(world, 200ms));
  for (int i = 0; i < 4; ++i) {
    TestController silent(host.port());
    auto challenge = silent.read();
    ASSERT_TRUE(challenge);
    EXPECT_TRUE(challenge->has_auth_challenge());
    auto next = silent.read();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "Connection closed");
  }
  // Four time-outs locked nobody out.
  TestController controller(host.port());
  EXPECT_TRUE(controller.authenticate("pw").authenticated());
}

TEST_F(HostFixture, ClipboardFollowsThePermission) {
  for (bool view_only : {false, true}) {
    start({.policy = {.view_only = view_only}});
    TestController controller(host->port());
    ASSERT_TRUE(controller.read());
    controller.write(control(ControlCommand::EnableClipboardSync));
    ClipboardMessage text;
    text.set_content("hello from the controller");
    controller.write(proto::new_session_message(std::move(text)));
    controller.write(control(ControlCommand::RequestClipboard));
    controller.write(control(ControlCommand::Ping));  // a marker after the requests
    // The in-memory clipboard of a synthetic Host hands the text back.
    bool echoed = false;
    for (int i = 0; i < 60 && !echoed; ++i) {
      auto message = controller.read();
      ASSERT_TRUE(message) << message.error();
      echoed = message->has_clipboard_message() &&
               message->clipboard_message().content() == "hello from the controller";
    }
    EXPECT_EQ(echoed, !view_only);
    host.reset();
  }
}

TEST(HostRunStart, NonLoopbackWithoutPasswordIsRefused) {
  auto world = std::make_shared<FakeWorld>();
  HostRun host({.bind = "0.0.0.0"}, fake_environment(world));
  auto ended = host.ended(5s);
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->message().find("set a password or bind to 127.0.0.1"), std::string::npos)
      << ended->message();
}

// The permission table on a real (non-synthetic) desktop with the service.
struct PermissionCase {
  const char* name;
  HostPolicy policy;
  bool tls;
  bool service_enabled;
  bool keys_injected;
  bool mouse_injected;
  const char* signin_text;
};

class HostPermissions : public HostFixture, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(HostPermissions, FollowTheTable) {
  const auto& c = GetParam();
  world->service->is_enrolled = true;
  world->service->status = 1;
  start({.password = "pw", .tls = c.tls, .synthetic = false, .policy = c.policy});
  TestController controller(host->port(), c.tls ? host->certificate() : std::vector<std::uint8_t>{});
  auto result = controller.authenticate("pw");
  ASSERT_TRUE(result.authenticated());
  EXPECT_EQ(world->last_enabled, c.service_enabled);
  EXPECT_EQ(result.supports_windows_signin(), c.service_enabled);
  EXPECT_EQ(result.granted_permissions().view_only(), c.policy.view_only);
  // The first frame opens the desktop gate.
  ASSERT_TRUE(controller.read_until(SessionMessage::kVideoPacket));
  controller.write(key_event(65, 1));
  controller.write(key_event(65, 0));
  controller.write(mouse_move(0.5f, 0.5f));
  controller.write(control(ControlCommand::WindowsSignin));
  auto reply = controller.read_until(SessionMessage::kControlMessage);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->control_message().command(), proto::to_wire(ControlCommand::WindowsSigninStatus));
  EXPECT_EQ(reply->control_message().message().substr(0, std::string(c.signin_text).size()), c.signin_text);
  auto events = world->input->events();
  int keys = 0, moves = 0;
  for (const auto& e : events) (e.has_key_event() ? keys : moves)++;
  // With the sign-in agent active after a successful request, nothing after
  // it reaches the local injector; everything before it did.
  EXPECT_EQ(keys, c.keys_injected ? 2 : 0);
  EXPECT_EQ(moves, c.mouse_injected ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostPermissions,
    ::testing::Values(
        PermissionCase{"full_tls", {}, true, true, true, true, "Windows sign-in requested (Windows session: locked)"},
        PermissionCase{"plain_tcp", {}, false, false, true, true, host_text::kSigninNotEnrolled},
        PermissionCase{"view_only", {.view_only = true}, true, false, false, false, host_text::kSigninNeedsControl},
        PermissionCase{"disable_mouse", {.disable_mouse = true}, true, false, true, false,
                       host_text::kSigninNeedsControl},
        PermissionCase{"disable_keyboard", {.disable_keyboard = true}, true, false, false, true,
                       host_text::kSigninNeedsControl}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  bool synthetic;
  HostPolicy policy;
  ControlCommand command;
  ControlCommand reply;
  const char* text;
  bool succeeded;
};

class HostReplies : public HostFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HostReplies, AnswerWithTheirTexts) {
  const auto& c = GetParam();
  start({.password = "pw", .tls = true, .synthetic = c.synthetic, .policy = c.policy});
  TestController controller(host->port(), host->certificate());
  ASSERT_TRUE(controller.authenticate("pw").authenticated());
  controller.write(control(c.command));
  auto reply = controller.read_until(SessionMessage::kControlMessage);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->type(), 7);
  EXPECT_EQ(reply->sequence(), 0u);
  EXPECT_EQ(reply->control_message().command(), proto::to_wire(c.reply));
  EXPECT_EQ(reply->control_message().message(), c.text);
  EXPECT_EQ(reply->control_message().succeeded(), c.succeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostReplies,
    ::testing::Values(
        ReplyCase{"synthetic_sas", true, {}, ControlCommand::SendSecureAttention,
                  ControlCommand::SecureAttentionStatus, host_text::kSasNeedsKeyboard, false},
        ReplyCase{"synthetic_console", true, {}, ControlCommand::MoveToConsole,
                  ControlCommand::MoveToConsoleStatus, host_text::kConsoleNeedsControl, false},
        ReplyCase{"synthetic_signin", true, {}, ControlCommand::WindowsSignin,
                  ControlCommand::WindowsSigninStatus, host_text::kSigninNotEnrolled, false},
        // Without mouse control the service is never enabled: the local
        // path answers with its policy's refusal.
        ReplyCase{"local_sas_refused", false, {.disable_mouse = true}, ControlCommand::SendSecureAttention,
                  ControlCommand::SecureAttentionStatus, "Ctrl+Alt+Del is not allowed here", false},
        ReplyCase{"view_only_console", false, {.view_only = true}, ControlCommand::MoveToConsole,
                  ControlCommand::MoveToConsoleStatus, host_text::kConsoleNeedsControl, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostCommandNames, StateNames) {
  EXPECT_EQ(session_state_name(0), "unknown");
  EXPECT_EQ(session_state_name(1), "locked");
  EXPECT_EQ(session_state_name(2), "unlocked");
  EXPECT_EQ(session_state_name(3), "disconnected");
  EXPECT_EQ(session_state_name(4), "switching or unavailable");
  EXPECT_EQ(session_state_name(9), "unknown");
}

}  // namespace
}  // namespace telvo::lib::testing

namespace telvo::lib::testing {
namespace {

TEST(ApprovedController, AttendedOnceServesExactlyOneConnection) {
  auto world = std::make_shared<FakeWorld>();
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  auto done = asio::co_spawn(io,
                             accept_approved_controller(std::move(acceptor), "pw", {}, true, nullptr,
                                                        std::nullopt, fake_environment(world)),
                             asio::use_future);
  std::thread runner([&] { io.run(); });
  {
    TestController controller(port);
    EXPECT_TRUE(controller.authenticate("pw").authenticated());
    ASSERT_TRUE(controller.read_until(SessionMessage::kVideoPacket));
    controller.write(control(ControlCommand::DisconnectSession));
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  }
  EXPECT_TRUE(done.get().has_value());
  runner.join();
  // The listener went with the call: nobody else is served.
  asio::io_context probe;
  asio::ip::tcp::socket socket(probe);
  boost::system::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace telvo::lib::testing

namespace telvo::lib::testing {
namespace {

// Raw bytes to the Host, then whatever it answers until the connection ends.
std::vector<SessionMessage> send_raw(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(bytes));
  // Nothing more comes from this side: a cut frame ends at the stream's end.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::vector<SessionMessage> seen;
  std::string received;
  boost::system::error_code ec;
  std::array<char, 65536> chunk{};
  // Read until the Host closes; video frames may come first.
  while (!ec) {
    const auto n = socket.read_some(asio::buffer(chunk), ec);
    received.append(chunk.data(), n);
    if (received.size() > 64 * 1024 * 1024) break;
  }
  std::size_t at = 0;
  while (received.size() - at >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(received.data() + at);
    const std::size_t n = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (received.size() - at - 4 < n) break;
    SessionMessage m;
    m.ParseFromString(received.substr(at + 4, n));
    seen.push_back(std::move(m));
    at += 4 + n;
  }
  return seen;
}

TEST_F(HostFixture, MalformedFramesEndOnlyTheirSession) {
  start({});
  const std::string cases[] = {
      std::string("\x00\x00\x00\x03\xff\xff\xff", 7),  // a body that does not decode
      std::string("\x04\x00\x00\x01", 4),              // a length over the limit
      std::string("\x00\x00", 2),                      // a header cut short
  };
  for (const auto& bytes : cases) {
    auto seen = send_raw(host->port(), bytes);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().auth_result().authenticated());
  }
  TestController controller(host->port());
  auto verdict = controller.read();
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->auth_result().authenticated());
}

TEST_F(HostFixture, MalformedAnswerBeforeTheVerdictEndsTheHandshakeWithoutCounting) {
  start({.password = "pw"});
  for (int i = 0; i < 4; ++i) {
    auto seen = send_raw(host->port(), std::string("\x00\x00\x00\x02\xff\xff", 6));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.front().has_auth_challenge());
  }
  TestController controller(host->port());
  EXPECT_TRUE(controller.authenticate("pw").authenticated());
}

TEST_F(HostFixture, HeldKeysAreReleasedWhenTheControllerLeaves) {
  start({.password = "pw", .synthetic = false});
  {
    TestController controller(host->port());
    ASSERT_TRUE(controller.authenticate("pw").authenticated());
    ASSERT_TRUE(controller.read_until(SessionMessage::kVideoPacket));
    controller.write(key_event(65, 1));
    controller.write(control(ControlCommand::Ping));
    controller.write(control(ControlCommand::DisconnectSession));
    while (controller.read()) {
    }
  }
  EXPECT_EQ(world->input->events().size(), 1u);
  for (int i = 0; i < 100 && world->input->releases == 0; ++i) std::this_thread::sleep_for(10ms);
  std::lock_guard lock(world->input->mutex);
  EXPECT_GE(world->input->releases, 1);
}

}  // namespace
}  // namespace telvo::lib::testing

namespace telvo::lib::testing {
namespace {

TEST_F(HostFixture, TenControllersAtOnceEachHaveTheirOwnSession) {
  start({.password = "pw"});
  std::vector<std::unique_ptr<TestController>> controllers;
  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    controllers.push_back(std::make_unique<TestController>(host->port()));
    auto result = controllers.back()->authenticate("pw");
    ASSERT_TRUE(result.authenticated());
    ids.insert(result.session_id());
  }
  EXPECT_GE(ids.size(), 9u);  // drawn at random; a repeat is possible but unlikely
  // One of them leaves; the other nine keep streaming.
  controllers[3]->write(control(ControlCommand::DisconnectSession));
  for (int i = 0; i < 10; ++i) {
    if (i == 3) continue;
    auto frame = controllers[i]->read_until(SessionMessage::kVideoPacket);
    ASSERT_TRUE(frame) << i << ": " << frame.error();
  }
}

}  // namespace
}  // namespace telvo::lib::testing
