// The launcher's real worker starts and request polls: the built program
// as host worker and session worker, and the polls against the stateful
// service double, each reporting only through the action channel.
#include "client_cli/launcher/process_ports.h"

#include "client_cli/launcher/messages.h"
#include "client_cli/reporting/tests/support/env_guard.h"
#include "client_cli/workers/records.h"
#include "connections/signaling/account.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/devices.h"
#include "service/signaling_double/brokering_double.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"
#include "transport/tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace telvo::launcher {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using telvo::testing::BrokeringDouble;

// Caps one wait in next(). A passing run returns as soon as the action arrives, so the full minute
// is spent only when an action is missing.
constexpr auto kLimit = std::chrono::seconds(60);

// Each test gets its own service double, settings folder and action channel. The ports hold the
// sending end and the test reads the receiving end, so whatever a worker or poll reports has to
// come out of next(), in the order it was posted.
class ProcessPortsTest : public ::testing::Test {
protected:
  // Both variables are set before a client is opened or a port is used: the origin is the address
  // to call, and the CA file lets TLS accept the double's certificate.
  void SetUp() override {
    env_.set("TELVO_SIGNALING_URL", service_.origin());
    env_.set("SSL_CERT_FILE", service_.ca_file().string());
    auto [s, r] = make_action_channel();
    sender_ = std::move(s);
    receiver_ = std::move(r);
  }

  // The next action on the channel, or an empty one after the deadline.
  Action next() {
    // A timeout is not a failure here. It shows up in the caller, where an empty action name is
    // compared with, for example, "host_status".
    auto a = receiver_.recv_for(kLimit);
    return a ? std::move(*a) : Action{};
  }

  // Signs in and registers one device, in the order the calls depend on: open, ask for a code,
  // prove it, register. The folder keeps identities apart, so ann and bob can be two devices in
  // one test, and the client's id is then what the tests address.
  signaling::SignalingClient registered(const std::string& folder, const std::string& email) {
    auto client = signaling::open_client(dir_.path() / folder);
    EXPECT_TRUE(client);
    // EXPECT_TRUE lets the function run on, and ASSERT_TRUE cannot be used in a function that
    // returns a value, so this guard prevents dereferencing a failed open.
    if (!client) return {};
    EXPECT_TRUE(signaling::request_otp(*client, "User " + folder, email));
    EXPECT_TRUE(signaling::verify_otp(*client, email, service_.code_for(email).value_or("")));
    EXPECT_TRUE(signaling::register_device(*client, 0));
    return std::move(*client);
  }

  // The provider keeps its own copy of the client and hands out another copy on each call, so the
  // caller's object is not shared. Without an argument it yields no client, which is all the host
  // tests need.
  ProcessPorts ports(std::optional<signaling::SignalingClient> client = std::nullopt) {
    return ProcessPorts(sender_, [client] { return client; }, TELVO_CLI_PATH);
  }

  // Declared first and so destroyed last: the service outlives the channel, the folder and the
  // environment settings that name it.
  BrokeringDouble service_;
  reporting::testing::EnvGuard env_;
  telvo::testing::TempDir dir_;
  ActionSender sender_;
  ActionReceiver receiver_;
};

TEST_F(ProcessPortsTest, HostWorkerReportsReadinessThenItsEndWhenItsInputCloses) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  // This must precede the start, so that the worker process can inherit the private display.
  env_.set("DISPLAY", xvfb.display());
  auto p = ports();
  HostRequest request;
  request.bind = "127.0.0.1:0";
  request.password = std::string(64, 'c');
  request.tls_directory = (dir_.path() / "tls").string();
  request.attended_once = true;
  auto input = p.start_host_worker(request);
  ASSERT_TRUE(input) << input.error().message();

  Action status = next();
  EXPECT_EQ(status.action, "host_status");
  EXPECT_THAT(status.comment, StartsWith("Hosting on 127.0.0.1:"));
  // The certificate the Host serves is the one the launcher hands out.
  auto hex = p.host_certificate_hex(dir_.path() / "tls");
  ASSERT_TRUE(hex) << hex.error().message();
  auto identity = tls::load_or_create_host_identity(dir_.path() / "tls");
  ASSERT_TRUE(identity);
  // Each DER byte becomes two lower-case hex digits, so a 400-byte certificate gives 800
  // characters. A separator or an upper-case digit would fail the search on the next line.
  EXPECT_EQ(hex->size(), identity->cert_der.size() * 2);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);

  // This releases the handle inside the result, not the result itself. Until then the open input
  // keeps the worker hosting, so `input` must stay in scope through the checks above.
  input->reset();  // the stop request
  Action stopped = next();
  EXPECT_EQ(stopped.action, "host_stopped");
  EXPECT_EQ(stopped.comment, "completed");
}

// A bad bind address is found by the worker, not by the start call. The start therefore succeeds,
// and the failure arrives as two actions: the reason first, then an end marked "failed" instead of
// "completed".
TEST_F(ProcessPortsTest, HostWorkerThatCannotStartReportsWhyAndFails) {
  auto p = ports();
  HostRequest request;
  request.bind = "not an address";
  request.password = std::string(64, 'c');
  request.tls_directory = (dir_.path() / "tls").string();
  auto input = p.start_host_worker(request);
  ASSERT_TRUE(input) << input.error().message();
  Action status = next();
  EXPECT_EQ(status.action, "host_status");
  EXPECT_THAT(status.comment, StartsWith("Cannot start host"));
  Action stopped = next();
  EXPECT_EQ(stopped.action, "host_stopped");
  EXPECT_EQ(stopped.comment, "failed");
}

TEST_F(ProcessPortsTest, SessionWorkerTakesItsRelayTicketAndPostsItsOutcomeWhenStopped) {
  auto ann = registered("ann", "ann@example.com");
  auto bob = registered("bob", "bob@example.com");
  // The session must be one the double has issued, because the worker asks for its relay place
  // under this ID.
  auto requested = signaling::request_connection(ann, bob.id->text());
  ASSERT_TRUE(requested);
  auto p = ports(ann);
  // The accepted status is filled in by hand; bob never answers. With relay set, the worker is
  // expected at the service's relay and not at the endpoint given here.
  signaling::ConnectionStatus status;
  status.session_id = requested->session_id;
  status.state = "CONNECTION_ACCEPTED";
  status.relay = true;
  status.endpoint = "127.0.0.1:9";
  status.access_key = std::string(64, 'a');
  // No Host takes part, so a certificate from a folder of its own is enough to fill the field.
  auto cert = p.host_certificate_hex(dir_.path() / "host-tls");
  ASSERT_TRUE(cert);
  status.certificate = *cert;
  status.destination_platform = "windows";
  auto input = p.spawn_session_worker(dir_.path() / "ann", bob.id->text(), status, "User ann", "ann@example.com");
  ASSERT_TRUE(input) << input.error().message();

  // The worker asks the relay on the service's origin for its session, as
  // the Controller; with no Host there it waits until it is stopped.
  ASSERT_TRUE(service_.relay().wait_for([&](const telvo::testing::RelayStats& s) {
    // Waiting for a recorded upgrade makes the front() below valid, and it means the worker has
    // reached the relay before it is told to stop.
    return !s.upgrades.empty();
  }));
  const auto upgrade = service_.relay().stats().upgrades.front();
  EXPECT_EQ(upgrade.header("X-Session-ID"), requested->session_id);
  EXPECT_EQ(upgrade.header("X-Session-Role"), "controller");

  input->reset();
  Action ended = next();
  EXPECT_EQ(ended.session_id, requested->session_id);
  ASSERT_EQ(ended.action, "finished") << ended.comment;
  auto outcome = parse_outcome(ended.comment);
  ASSERT_TRUE(outcome) << ended.comment;
  // The session never met a Host, so its outcome carries no history entry.
  EXPECT_FALSE(outcome->history);
  EXPECT_THAT(service_.mismatches(), IsEmpty());
}

// Unlike a bad bind address, a malformed ID is refused by the call itself: "12345" has five digits
// where the registered IDs have nine, so the caller gets an error and no input handle.
TEST_F(ProcessPortsTest, SessionWorkerForAnInvalidRemoteIdStartsNothing) {
  auto p = ports();
  signaling::ConnectionStatus status;
  status.session_id = "s";
  auto input = p.spawn_session_worker(dir_.path() / "ann", "12345", status, "", "");
  EXPECT_FALSE(input);
}

// The three requests run one after another on one channel. Each answer has to be taken before the
// next request starts, or next() would return an action belonging to the earlier session.
TEST_F(ProcessPortsTest, PollsPostWhatTheServiceDecided) {
  auto ann = registered("ann", "ann@example.com");
  auto bob = registered("bob", "bob@example.com");
  auto p = ports(ann);

  // A declined request: "connection_status" with the whole record.
  auto declined = signaling::request_connection(ann, bob.id->text());
  ASSERT_TRUE(declined);
  // The poll has to return before there is an answer, since bob declines only on the following
  // line.
  p.poll_outgoing_request(declined->session_id, bob.id->text());
  ASSERT_TRUE(signaling::send_decision(bob, declined->session_id, false, 0, ""));
  Action answer = next();
  EXPECT_EQ(answer.action, "connection_status");
  EXPECT_EQ(answer.session_id, declined->session_id);
  auto record = signaling::deserialize_connection_status(answer.comment);
  ASSERT_TRUE(record) << answer.comment;
  EXPECT_EQ(record->state, "REJECTED");

  // An accepted one: "connected" once the service has it established.
  auto accepted = signaling::request_connection(ann, bob.id->text());
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(signaling::accept_with_direct(bob, accepted->session_id, 4000, "k", "", std::nullopt));
  p.poll_accepted_request(accepted->session_id);
  ASSERT_TRUE(signaling::send_connection_event(ann, accepted->session_id, "established", ""));
  Action connected = next();
  EXPECT_EQ(connected.action, "connected");
  EXPECT_EQ(connected.session_id, accepted->session_id);

  // A cancelled one is failed at the service with the reason.
  auto cancelled = signaling::request_connection(ann, bob.id->text());
  ASSERT_TRUE(cancelled);
  p.cancel_pending_request(cancelled->session_id);
  // Cancelling returns nothing to check, so the test watches the double until this session has
  // failed. An ID not yet listed counts as "keep waiting", and the reason is read only after the
  // state has changed.
  ASSERT_TRUE(service_.wait_for([&](const BrokeringDouble& d) {
    for (const auto& s : d.sessions()) {
      if (s.id == cancelled->session_id) return s.state == "CONNECTION_FAILED";
    }
    return false;
  }));
  for (const auto& s : service_.sessions()) {
    if (s.id == cancelled->session_id) {
      EXPECT_EQ(s.reason, "Controller cancelled the request");
    }
  }
  EXPECT_THAT(service_.mismatches(), IsEmpty());
}

}  // namespace
}  // namespace telvo::launcher
