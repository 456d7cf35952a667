// The controller's online calls over the real service client, against the
// stateful service double: two signed-in devices broker a request from
// one to the other, and every record the launcher reads comes back whole.
#include "client_cli/launcher/control_service.h"

#include "client_cli/reporting/tests/support/env_guard.h"
#include "connections/signaling/account.h"
#include "connections/signaling/brokering.h"
#include "connections/signaling/client.h"
#include "service/signaling_double/brokering_double.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using telvo::testing::BrokeringDouble;

class SignalingControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_.set("TELVO_SIGNALING_URL", service_.origin());
    env_.set("SSL_CERT_FILE", service_.ca_file().string());
  }

  // A client of its own data folder, signed in with the double's code.
  signaling::SignalingClient signed_in(const std::string& folder, const std::string& email) {
    auto client = signaling::open_client(dir_.path() / folder);
    EXPECT_TRUE(client) << (client ? "" : client.error().message());
    if (!client) return {};
    EXPECT_TRUE(signaling::request_otp(*client, "User " + folder, email));
    auto code = service_.code_for(email);
    EXPECT_TRUE(code);
    auto user = signaling::verify_otp(*client, email, code.value_or(""));
    EXPECT_TRUE(user) << (user ? "" : user.error().message());
    return std::move(*client);
  }

  BrokeringDouble service_;
  reporting::testing::EnvGuard env_;
  telvo::testing::TempDir dir_;
};

TEST_F(SignalingControlTest, RegistersAndBrokersARequestFromOneDeviceToAnother) {
  auto ann_client = signed_in("ann", "ann@example.com");
  auto bob_client = signed_in("bob", "bob@example.com");
  SignalingControl ann(ann_client);
  SignalingControl bob(bob_client);
  EXPECT_TRUE(ann.signed_in());
  EXPECT_EQ(ann.service_address(), service_.origin());
  EXPECT_FALSE(ann.registered_remote_id());

  auto update = ann.check_update();
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_FALSE(update->available);
  EXPECT_FALSE(update->required);

  auto ann_id = ann.register_device();
  auto bob_id = bob.register_device();
  ASSERT_TRUE(ann_id) << ann_id.error().message();
  ASSERT_TRUE(bob_id) << bob_id.error().message();
  EXPECT_EQ(ann.registered_remote_id(), ann_id->text());
  EXPECT_NE(ann_id->text(), bob_id->text());

  // Each account lists its own device; presence knows registered devices.
  auto devices = ann.list_account_devices();
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, *ann_id);
  EXPECT_TRUE((*devices)[0].online);
  auto online = ann.query_presence({bob_id->text(), "999999999"});
  ASSERT_TRUE(online) << online.error().message();
  EXPECT_THAT(*online, ElementsAre(bob_id->text()));

  auto requested = ann.request_connection(bob_id->text());
  ASSERT_TRUE(requested) << requested.error().message();
  EXPECT_EQ(requested->state, "CONNECTION_REQUESTED");
  const std::string session = requested->session_id;
  ASSERT_FALSE(session.empty());

  auto pending = bob.pending_requests();
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].session_id, session);
  EXPECT_EQ((*pending)[0].source_id, *ann_id);
  EXPECT_EQ((*pending)[0].source_name, "User ann");
  EXPECT_EQ((*pending)[0].source_email, "ann@example.com");
  auto none = ann.pending_requests();
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());

  const signaling::DirectOffer offer{{"127.0.0.1:4567"}, std::string(64, 'b')};
  ASSERT_TRUE(bob.accept_with_direct(session, 4567, std::string(64, 'a'), "0a0b", offer));
  auto accepted = ann.connection_status(session);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->state, "CONNECTION_ACCEPTED");
  EXPECT_EQ(accepted->endpoint, "127.0.0.1:4567");
  EXPECT_EQ(accepted->access_key, std::string(64, 'a'));
  EXPECT_EQ(accepted->certificate, "0a0b");
  EXPECT_EQ(accepted->direct, offer);
  EXPECT_TRUE(accepted->relay);
  auto gone = bob.pending_requests();
  ASSERT_TRUE(gone);
  EXPECT_THAT(*gone, IsEmpty());

  auto ticket = ann.tunnel_url(session, "controller");
  ASSERT_TRUE(ticket) << ticket.error().message();
  EXPECT_EQ(ticket->url, "wss://127.0.0.1:" + std::to_string(service_.relay().port()) + "/api/connections/tunnel");
  EXPECT_EQ(ticket->session_id, session);
  EXPECT_EQ(ticket->role, "controller");
  EXPECT_EQ(ticket->token, ann_client.token);

  ASSERT_TRUE(ann.send_connection_event(session, "established", ""));
  auto established = bob.connection_status(session);
  ASSERT_TRUE(established);
  EXPECT_EQ(established->state, "CONNECTION_ESTABLISHED");

  // A Work Done comment written on one side is offered to the other.
  auto nothing = bob.fetch_comment(session);
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_FALSE(*nothing);
  ASSERT_TRUE(signaling::send_comment(ann_client, session, "Backups checked"));
  auto comment = bob.fetch_comment(session);
  ASSERT_TRUE(comment) << comment.error().message();
  EXPECT_EQ(*comment, std::optional<std::string>("Backups checked"));
  auto own = ann.fetch_comment(session);
  ASSERT_TRUE(own);
  EXPECT_FALSE(*own);

  ASSERT_TRUE(bob.send_connection_event(session, "disconnected", "Remote session ended"));
  auto ended = ann.connection_status(session);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, "CONNECTION_DISCONNECTED");
  EXPECT_EQ(ended->reason, "Remote session ended");
  EXPECT_THAT(service_.mismatches(), IsEmpty());
}

TEST_F(SignalingControlTest, DeclineUnknownTargetAndAStrangersSession) {
  auto ann_client = signed_in("ann", "ann@example.com");
  auto bob_client = signed_in("bob", "bob@example.com");
  auto eve_client = signed_in("eve", "eve@example.com");
  SignalingControl ann(ann_client);
  SignalingControl bob(bob_client);
  SignalingControl eve(eve_client);
  ASSERT_TRUE(ann.register_device());
  auto bob_id = bob.register_device();
  ASSERT_TRUE(bob_id);
  ASSERT_TRUE(eve.register_device());

  auto requested = ann.request_connection(bob_id->text());
  ASSERT_TRUE(requested);
  // Only the two devices of a session see it.
  auto stranger = eve.connection_status(requested->session_id);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().message(), "Not a party of this session");
  EXPECT_FALSE(eve.send_decision(requested->session_id, true, 5000, "k"));

  ASSERT_TRUE(bob.send_decision(requested->session_id, false, 0, ""));
  auto rejected = ann.connection_status(requested->session_id);
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->state, "REJECTED");
  EXPECT_TRUE(rejected->endpoint.empty());

  auto unknown = ann.request_connection("999999999");
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_EQ(unknown->state, "CONNECTION_FAILED");
  EXPECT_THAT(service_.mismatches(), IsEmpty());
}

TEST_F(SignalingControlTest, RequestNobodyAnswersTimesOut) {
  BrokeringDouble quick(BrokeringDouble::Options{std::chrono::milliseconds(200)});
  env_.set("TELVO_SIGNALING_URL", quick.origin());
  env_.set("SSL_CERT_FILE", quick.ca_file().string());
  auto ann_client = signaling::open_client(dir_.path() / "ann");
  auto bob_client = signaling::open_client(dir_.path() / "bob");
  ASSERT_TRUE(ann_client && bob_client);
  SignalingControl ann(*ann_client);
  SignalingControl bob(*bob_client);
  // Registering needs no sign-in; the controller only does it signed in.
  EXPECT_FALSE(ann.signed_in());
  ASSERT_TRUE(ann.register_device());
  auto bob_id = bob.register_device();
  ASSERT_TRUE(bob_id);
  auto requested = ann.request_connection(bob_id->text());
  ASSERT_TRUE(requested);
  ASSERT_TRUE(quick.wait_for([](const BrokeringDouble& d) { return d.sessions().front().state == "TIMEOUT"; }));
  auto status = ann.connection_status(requested->session_id);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "TIMEOUT");
  auto pending = bob.pending_requests();
  ASSERT_TRUE(pending);
  EXPECT_THAT(*pending, IsEmpty());
}

TEST_F(SignalingControlTest, RegistrationAfterTheSignInWasRevokedIsALoginExpiry) {
  auto ann_client = signed_in("ann", "ann@example.com");
  SignalingControl ann(ann_client);
  ASSERT_TRUE(ann.register_device());
  // The same account signs out everywhere from another device.
  auto other = signed_in("ann-laptop", "ann@example.com");
  ASSERT_TRUE(signaling::revoke_all_sessions(other));

  auto again = ann.register_device();
  ASSERT_FALSE(again);
  EXPECT_TRUE(signaling::is_login_expired(again.error())) << again.error().message();
  EXPECT_FALSE(ann.signed_in());
}

}  // namespace
}  // namespace telvo::launcher
