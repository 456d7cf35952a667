// The Controller session against an in-process Host that follows a script
// per test: handshake outcomes, the headless loop, bad input and TLS.
#include "client_cli/controller/controller.h"

#include "client_cli/controller/auth.h"
#include "client_cli/controller/tests/support/test_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace telvo::lib {
namespace {

using namespace controller_testing;

// Exercises run_controller one outcome at a time by pairing it with a scripted Host, mostly
// through SessionRun, which takes the options and the script and returns the session's result.
// Scripts send prepared messages and usually finish with a read that keeps the connection open, so
// the Controller has to end by its own decision. Two parameterised suites cover handshake errors
// and bad input as tables. The refused-connection and clear-text tests call run_controller on a
// bare io_context because no Host takes part. This helper supplies the options they build on: no
// window, and a frame limit so that a healthy session ends.
ControllerOptions headless_options(std::string address, std::optional<std::uint64_t> max_frames = 3) {
  ControllerOptions o;
  o.address = std::move(address);
  o.headless = true;
  o.max_frames = max_frames;
  return o;
}

// Answers the challenge, streams `frames` packets and then waits for the
// Controller to hang up.
Script streaming_host(std::optional<SessionMessage>* response, int frames) {
  // The lambda keeps the response pointer, so the variable behind it must outlive the run; null
  // means that the caller does not need the answer. The key frame counts towards frames: 3 sends
  // one key frame and two deltas, and 1 skips the loop.
  return [response, frames](HostConn& c) -> asio::awaitable<void> {
    co_await c.send(challenge());
    auto answer = co_await c.recv();
    if (response) *response = answer;
    co_await c.send(auth_result(true));
    co_await c.send(proto::new_session_message(key_frame(64, 32, 10)));
    for (int i = 1; i < frames; ++i) co_await c.send(proto::new_session_message(empty_delta(64, 32)));
    // Reading until the peer hangs up keeps the Host from closing first, which would look like an
    // interrupted session.
    while (co_await c.recv()) {
    }
  };
}

// The Host offers ten frames against a limit of three, so the session has to stop by itself with
// frames still on their way.
TEST(ControllerSessionTest, AnswersTheChallengeWithThePasswordAndEndsAtTheFrameLimit) {
  SessionRun run;
  std::optional<SessionMessage> response;
  auto options = headless_options(run.address(), 3);
  options.password = "pw";
  auto result = run.run(std::move(options), streaming_host(&response, 10));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  ASSERT_TRUE(response.has_value());
  // These header values go over the wire, so a change to the type, the first sequence number or
  // the timestamp shows up here.
  EXPECT_EQ(response->type(), 2);
  EXPECT_EQ(response->sequence(), 1u);
  EXPECT_EQ(response->timestamp(), 0u);
  ASSERT_TRUE(response->has_auth_response());
  EXPECT_EQ(response->auth_response().auth_tag(), "pw");
  EXPECT_TRUE(response->auth_response().client_ephemeral().empty());
}

// A missing password does not stop the handshake on the Controller's side: it still answers the
// challenge, with an empty tag, and leaves the verdict to the Host.
TEST(ControllerSessionTest, WithoutAPasswordTheAnswerIsEmpty) {
  SessionRun run;
  std::optional<SessionMessage> response;
  auto result = run.run(headless_options(run.address(), 1), streaming_host(&response, 1));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  ASSERT_TRUE(response && response->has_auth_response());
  EXPECT_TRUE(response->auth_response().auth_tag().empty());
}

TEST(ControllerSessionTest, AcceptedWithoutChallengeWritesNothing) {
  SessionRun run;
  // Starts as true so the test also fails if the script never gets as far as its read.
  bool received_anything = true;
  auto result = run.run(headless_options(run.address(), 2), [&](HostConn& c) -> asio::awaitable<void> {
    co_await c.send(auth_result(true));
    co_await c.send(proto::new_session_message(key_frame(8, 8, 1)));
    co_await c.send(proto::new_session_message(empty_delta(8, 8)));
    // The read comes back empty when the Controller closes without having sent a message. The two
    // frames before it satisfy the limit and so cause that close.
    received_anything = (co_await c.recv()).has_value();
  });
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_FALSE(received_anything);
}

// One row of a handshake script: send host_sends, optionally read the answer, send then_sends, and
// expect the exact error text. For example, {challenge()}, true, {SessionMessage{}} challenges,
// reads the password and replies with a message that has no payload.
struct HandshakeCase {
  const char* name;
  std::vector<SessionMessage> host_sends;  // after reading nothing
  bool answer_challenge;                   // read the AuthResponse after the first message
  std::vector<SessionMessage> then_sends;
  std::string expected;
};

class HandshakeFailureTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeFailureTest, EndsWithTheHandshakeError) {
  const auto& c = GetParam();
  SessionRun run;
  auto options = headless_options(run.address());
  options.password = "pw";
  auto result = run.run(std::move(options), [&](HostConn& conn) -> asio::awaitable<void> {
    for (const auto& m : c.host_sends) co_await conn.send(m);
    if (c.answer_challenge) co_await conn.recv();
    for (const auto& m : c.then_sends) co_await conn.send(m);
    // Holds the connection open, so the error must come from the message just sent and not from a
    // hang-up.
    co_await conn.recv();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), c.expected);
}

// The first two rows differ in whether a challenge came before the refusal, and that decides
// between "Authentication rejected" and "Connection rejected". The row names become test names, so
// they must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeFailureTest,
    ::testing::Values(
        HandshakeCase{"rejected_after_challenge", {challenge()}, true, {auth_result(false, "Invalid password")},
                      "Authentication rejected by Host: Invalid password"},
        HandshakeCase{"rejected_without_challenge", {auth_result(false, "Host is busy")}, false, {},
                      "Connection rejected by Host: Host is busy"},
        HandshakeCase{"no_payload_after_challenge", {challenge()}, true, {SessionMessage{}},
                      "Expected AuthResult message"},
        HandshakeCase{"control_after_challenge",
                      {challenge()},
                      true,
                      {proto::new_session_message(ControlMessage{})},
                      "Expected AuthResult message"},
        HandshakeCase{"unexpected_first_message", {proto::new_session_message(VideoPacket{})}, false, {},
                      "Unexpected initial message from Host"},
        HandshakeCase{"empty_first_message", {SessionMessage{}}, false, {}, "Unexpected initial message from Host"}),
    [](const auto& info) { return std::string(info.param.name); });

// The login itself succeeds here. The run fails because the accepted device offers a terminal but
// no picture, which a headless frame count cannot work with.
TEST(ControllerSessionTest, TerminalOnlyHostRefusesAHeadlessRun) {
  SessionRun run;
  auto result = run.run(headless_options(run.address()), [](HostConn& c) -> asio::awaitable<void> {
    SessionMessage m = auth_result(true);
    m.mutable_auth_result()->set_terminal_only(true);
    m.mutable_auth_result()->set_supports_terminal(true);
    co_await c.send(m);
    co_await c.recv();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "This device is a terminal host and has no screen to view");
}

// The hook's error comes back with its message unchanged, so callers can rely on seeing their own
// text. The counter shows that the hook was called once, not once per frame or retry.
TEST(ControllerSessionTest, HookRunsOnceAfterAcceptanceAndItsErrorEndsTheSession) {
  SessionRun run;
  int calls = 0;
  auto options = headless_options(run.address(), 1);
  options.authenticated_hook = [&calls]() -> common::Result<void> {
    ++calls;
    return common::fail("history unavailable");
  };
  auto result = run.run(std::move(options), streaming_host(nullptr, 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "history unavailable");
  EXPECT_EQ(calls, 1);
}

TEST(ControllerSessionTest, HostThatHangsUpMidSessionGivesTheInterruptedText) {
  SessionRun run;
  // The limit of 100 is far above the single frame sent, so reaching it cannot be what ends this
  // run.
  auto result = run.run(headless_options(run.address(), 100), [](HostConn& c) -> asio::awaitable<void> {
    co_await c.send(auth_result(true));
    co_await c.send(proto::new_session_message(key_frame(8, 8, 1)));
    c.close();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Remote connection closed or was interrupted");
}

// The script sends messages first and then raw, which it skips when empty. Each row in the table
// fills one of the two.
struct BadInputCase {
  const char* name;
  std::vector<std::uint8_t> raw;  // sent after an accepting AuthResult and one key frame
  std::vector<SessionMessage> messages;
  std::string expected_prefix;
};

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

// A row passes when the session ends with an error that starts with the expected text. The limit
// of 100 frames rules out a normal finish, and the closing read keeps the Host connected
// meanwhile.
TEST_P(BadInputTest, EndsTheSessionWithoutHanging) {
  const auto& c = GetParam();
  SessionRun run;
  auto result = run.run(headless_options(run.address(), 100), [&](HostConn& conn) -> asio::awaitable<void> {
    co_await conn.send(auth_result(true));
    for (const auto& m : c.messages) co_await conn.send(m);
    if (!c.raw.empty()) co_await conn.send_raw(c.raw);
    co_await conn.recv();
  });
  ASSERT_FALSE(result.has_value());
  // Searching backwards from position 0 can match at the start alone, so this is a starts-with
  // test; a mismatch gives npos.
  EXPECT_EQ(result.error().message().rfind(c.expected_prefix, 0), 0u) << result.error().message();
}

// The raw rows begin with a four-byte big-endian length. 04 00 00 01 announces 67108865 bytes, one
// more than 64 MiB, and 00 00 00 03 announces three bytes that then fail to parse as a message.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    ::testing::Values(
        BadInputCase{"delta_before_key_frame",
                     {},
                     {proto::new_session_message(empty_delta(8, 8))},
                     "Invalid packet: Delta frame received before keyframe"},
        BadInputCase{"frame_of_another_size",
                     {},
                     {proto::new_session_message(key_frame(8, 8, 1)), proto::new_session_message([] {
                        auto p = key_frame(4, 4, 1);
                        // With the flag cleared this packet counts as a delta, so its 4x4 size is
                        // held against the 8x8 set by the key frame before it.
                        p.set_is_keyframe(false);
                        return p;
                      }())},
                     "Dimension mismatch: expected 8x8, got 4x4"},
        // Garbage and oversized frames end the read: the stream cannot be
        // trusted any more, so the session reports the interruption.
        BadInputCase{"oversized_frame", {0x04, 0x00, 0x00, 0x01}, {}, "Remote connection closed or was interrupted"},
        BadInputCase{"garbage_body", {0x00, 0x00, 0x00, 0x03, 0xff, 0xff, 0xff}, {},
                     "Remote connection closed or was interrupted"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends the same oversized length as the bad-input table, but before the handshake has produced
// anything. At this stage the transport's own message is reported, with the announced size in it:
// 4 * 16777216 + 1 = 67108865.
TEST(ControllerSessionTest, GarbageInsteadOfTheFirstMessageIsTheTransportError) {
  SessionRun run;
  auto result = run.run(headless_options(run.address()), [](HostConn& c) -> asio::awaitable<void> {
    std::vector<std::uint8_t> oversized_header = {0x04, 0x00, 0x00, 0x01};
    co_await c.send_raw(std::move(oversized_header));
    co_await c.recv();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Message exceeded maximum length (67108865 bytes)");
}

TEST(ControllerSessionTest, RefusedConnectionNamesTheAddress) {
  std::string address;
  {
    // The probe is used just to obtain an address that was valid a moment ago; leaving the scope
    // gives up its port, so connecting there is refused.
    SessionRun probe;
    address = probe.address();
  }  // the port is closed again
  asio::io_context io;
  common::Result<void> result;
  asio::co_spawn(io, run_controller(headless_options(address)),
                 [&](std::exception_ptr, common::Result<void> r) { result = std::move(r); });
  // Runs the whole session on this thread and returns when no work is left, so result is set
  // before it is read.
  io.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Failed to connect to " + address);
  // Checked first because the next line indexes the second entry of the chain, the cause beneath
  // the outer message.
  ASSERT_TRUE(result.error().has_causes());
  EXPECT_EQ(result.error().chain()[1], "Connection refused");
}

TEST(ControllerSessionTest, PasswordIsNeverSentInTheClearToAnotherMachine) {
  asio::io_context io;
  common::Result<void> result;
  auto options = headless_options("192.0.2.1:9000");
  options.password = "pw";
  asio::co_spawn(io, run_controller(std::move(options)),
                 [&](std::exception_ptr, common::Result<void> r) { result = std::move(r); });
  io.run();
  ASSERT_FALSE(result.has_value());
  // A refusal that names the option differs from the "Failed to connect to" text of an attempted
  // connection, so this also tells the two apart.
  EXPECT_NE(result.error().message().find("--trust-cert"), std::string::npos);
}

// A server configuration together with the certificate it presents, which is what a client has to
// pin to reach that server.
struct TlsPair {
  tls::ServerConfigPtr server;
  std::vector<std::uint8_t> cert;
};

// Generates a new identity on each call, so two pairs stand for two different machines.
TlsPair make_tls() {
  auto identity = tls::generate_identity();
  EXPECT_TRUE(identity.has_value());
  auto server = tls::server_config(*identity);
  EXPECT_TRUE(server.has_value());
  return {*server, identity->cert_der};
}

TEST(ControllerSessionTest, PinnedCertificateCarriesTheSessionOverTls) {
  TlsPair pair = make_tls();
  SessionRun run(pair.server);
  auto pinned = tls::pinned_client_config(pair.cert);
  ASSERT_TRUE(pinned.has_value());
  auto options = headless_options(run.address(), 2);
  // Swaps the host part for a name and keeps the port by taking what follows the last colon, so
  // "host:5000" gives "5000". The session then also covers an address that has to be resolved.
  options.address = "localhost:" + run.address().substr(run.address().rfind(':') + 1);
  options.password = "pw";
  options.tls_config = *pinned;
  std::optional<SessionMessage> response;
  auto result = run.run(std::move(options), streaming_host(&response, 2));
  ASSERT_TRUE(result.has_value()) << result.error().chain_text();
  EXPECT_EQ(response->auth_response().auth_tag(), "pw");
}

TEST(ControllerSessionTest, AnotherCertificateFailsTheTlsCheck) {
  TlsPair pair = make_tls();
  TlsPair other = make_tls();
  SessionRun run(pair.server);
  auto pinned = tls::pinned_client_config(other.cert);
  ASSERT_TRUE(pinned.has_value());
  auto options = headless_options(run.address(), 2);
  options.tls_config = *pinned;
  // Stays false if the Host never gets a usable connection, which shows that the failure came
  // before any session message.
  bool script_ran = false;
  auto result = run.run(std::move(options), [&](HostConn&) -> asio::awaitable<void> {
    script_ran = true;
    co_return;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "TLS handshake failed");
  EXPECT_FALSE(script_ran);
}

}  // namespace
}  // namespace telvo::lib
