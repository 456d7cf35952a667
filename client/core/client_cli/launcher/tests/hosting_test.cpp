/*
 * Drives the hosting side of the launcher by sending actions through dispatch_action into a
 * ControllerFixture and checking what its doubles recorded. A test puts a request into the raw
 * state, sends accept or reject, and where needed goes on with host_status and host_stopped. That
 * order matters: accept fills the hosted history and asks for a worker, a readiness line then
 * leads to the acceptance call to the service, and the stop closes the history row. Results are
 * read from the recorded worker requests, the service calls, the local store and the state
 * snapshot.
 */
#include "client_cli/launcher/dispatch.h"

#include "connections/store/history.h"
#include "connections/store/saved_devices.h"
#include "support/session_fakes.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

using testing_support::ControllerFixture;
using testing_support::named;

// Builds a request for session in1, the ID that accept() names by default, so the two match unless
// a test passes another. The source must be text that parse_device_id takes, because its result is
// dereferenced at once.
signaling::IncomingRequest request(std::string source = "123456789", std::string name = "", bool direct = true) {
  signaling::IncomingRequest r;
  r.direct_tcp = direct;
  r.session_id = "in1";
  r.source_id = *connections::parse_device_id(source);
  r.source_name = std::move(name);
  r.source_email = "bob@example.com";
  return r;
}

// The automatic flag decides, together with the record setting, whether the session is recorded.
Action accept(std::string id = "in1", bool automatic = false) {
  Action a = named("accept");
  a.id = std::move(id);
  a.automatic = automatic;
  return a;
}

// The comment field carries the payload: the worker's output line for host_status, the outcome for
// host_stopped.
Action with_comment(std::string name, std::string comment) {
  Action a = named(std::move(name));
  a.comment = std::move(comment);
  return a;
}

// The password expected in the worker request and in the acceptance call. Its 32 bytes are i * 7 +
// 1: byte 0 is 1, byte 1 is 8 and byte 31 is 218, so none overflows, and the text begins 01080f
// and ends da. The checks hold as long as hosting draws these same bytes in the fixture.
const std::string kSecret = [] {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return hex_secret(b);
}();

// The first and last bytes show the order and the padding: 0xAB must come out first as "ab", and
// 0x0F last as "0f", with its leading zero. Without that zero the text would be shorter than 64
// characters. Two draws of 32 random bytes are compared because equal ones would mean a source
// that repeats itself.
TEST(HostingTest, HexSecretIsSixtyFourLowerCaseHex) {
  std::array<std::uint8_t, 32> b{};
  b[0] = 0xAB;
  b[31] = 0x0F;
  auto text = hex_secret(b);
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 2), "ab");
  EXPECT_EQ(text.substr(62), "0f");
  auto r1 = system_random32();
  auto r2 = system_random32();
  ASSERT_TRUE(r1 && r2);
  EXPECT_NE(*r1, *r2);
}

// Each case starts from a request that could be accepted and spoils one condition. A refusal must
// not start a worker, and it must leave a waiting request in place so that the user can still
// answer it.
TEST(HostingTest, AcceptRefusals) {
  struct Case {
    const char* what;
    std::function<void(ControllerFixture&)> setup;
    std::string id;
    const char* error;
    bool request_stays;
  } cases[] = {
      {"signed out", [](ControllerFixture& f) { f.ctx.local.online = false; }, "in1",
       "Sign in to accept remote connections", true},
      {"outgoing pending",
       [](ControllerFixture& f) { ASSERT_TRUE(record_pending(f.ctx.sessions, "s1", "222222222", 0)); }, "in1",
       "Disconnect outgoing sessions before accepting an incoming connection", true},
      {"other request", [](ControllerFixture&) {}, "in2", "Connection request changed", true},
      {"no request", [](ControllerFixture& f) { f.raw().incoming.reset(); }, "in1",
       "Connection request is no longer pending", false},
  };
  // A new fixture for each case keeps a sign-out or a pending session from reaching the next one.
  for (const auto& c : cases) {
    ControllerFixture f;
    f.raw().incoming = request();
    c.setup(f);
    auto r = dispatch_action(accept(c.id), f.ctx);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    // In the last case the request is gone because the setup removed it, not because of the
    // refusal.
    EXPECT_EQ(f.state().incoming.has_value(), c.request_stays) << c.what;
    EXPECT_TRUE(f.ports.host_requests.empty()) << c.what;
  }
}

// The source parses as a device ID but is not a nine-digit Remote ID. The refusal has to come
// before any lasting step: no saved device, no history row and no worker may be left behind.
TEST(HostingTest, AcceptRefusesASourceThatIsNoRemoteId) {
  ControllerFixture f;
  f.raw().incoming = request("7ZZZZZZZZZZZZZZZZZZZZZZZZZ*");
  auto r = dispatch_action(accept(), f.ctx);
  ASSERT_FALSE(r);
  auto devices = sqlite::list_devices(f.ctx.local.store, "");
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  EXPECT_FALSE(f.ctx.hosted_history.has_value());
  EXPECT_TRUE(f.ports.host_requests.empty());
}

// Follows one acceptance through all its effects: the saved device, the history row, the worker
// request and the state shown to the user. The listen port is set to 7070 so that the bind address
// can be told from a default.
TEST(HostingTest, AcceptOverHttpSavesTheDeviceAndStartsTheWorker) {
  ControllerFixture f;
  f.raw().incoming = request();
  f.ctx.local.access.listen_port = 7070;
  ASSERT_TRUE(dispatch_action(accept(), f.ctx));
  auto devices = sqlite::list_devices(f.ctx.local.store, "");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  // The request carries no name, so one is made from the ID in groups of three digits.
  EXPECT_EQ((*devices)[0].display_name, "Device 123-456-789");
  ASSERT_TRUE(f.ctx.hosted_history.has_value());
  EXPECT_EQ(f.ctx.hosted_history->row.history.direction, library::SessionDirection::Incoming);
  EXPECT_EQ(f.ctx.hosted_history->row.history.account_email, "bob@example.com");

  // Exactly one worker is asked for, and its request holds everything checked below.
  ASSERT_EQ(f.ports.host_requests.size(), 1u);
  const HostRequest& req = f.ports.host_requests[0];
  EXPECT_EQ(req.password, kSecret);
  ASSERT_TRUE(req.direct_proof.has_value());
  // The proof has the length of 32 bytes in hex, like the password.
  EXPECT_EQ(req.direct_proof->size(), 64u);
  // The Host serves TLS with the data folder's identity over HTTP too; the
  // relay needs HTTPS.
  ASSERT_TRUE(req.tls_directory.has_value());
  EXPECT_EQ(*req.tls_directory, (f.dir.path() / "config" / "tls").string());
  EXPECT_FALSE(req.relay.has_value());
  EXPECT_EQ(req.bind, "0.0.0.0:7070");
  EXPECT_TRUE(req.attended_once);
  EXPECT_FALSE(req.recording.has_value());
  // The same password is kept with the accepted request, because the later acceptance call to the
  // service must send the one the worker was given.
  ASSERT_TRUE(f.ctx.accepted_request.has_value());
  EXPECT_EQ(f.ctx.accepted_request->password, kSecret);
  auto s = f.state();
  EXPECT_TRUE(s.hosting);
  // The request leaves the state once it is accepted, so it cannot be answered twice.
  EXPECT_FALSE(s.incoming.has_value());
  EXPECT_EQ(s.host_status, "Preparing accepted connection…");
  EXPECT_EQ(s.status, "Preparing connection…");
}

// With an HTTPS service the worker also gets a relay entry, tied to the accepted session and
// marked with the host role. The request has its direct TCP flag off here, and no direct proof is
// made.
TEST(HostingTest, AcceptOverHttpsCarriesTlsFolderAndRelay) {
  ControllerFixture f;
  f.service.address = "https://svc.example";
  f.raw().incoming = request("123456789", "Bob", false);
  ASSERT_TRUE(dispatch_action(accept(), f.ctx));
  ASSERT_EQ(f.ports.host_requests.size(), 1u);
  const HostRequest& req = f.ports.host_requests[0];
  EXPECT_FALSE(req.direct_proof.has_value());
  ASSERT_TRUE(req.tls_directory.has_value());
  EXPECT_EQ(*req.tls_directory, (f.dir.path() / "config" / "tls").string());
  ASSERT_TRUE(req.relay.has_value());
  EXPECT_EQ(req.relay->session_id, "in1");
  EXPECT_EQ(req.relay->role, "host");
}

// A recording needs both an automatic acceptance and the setting that asks for it; either one
// alone gives none. The frame rate and the folder come from the access settings.
TEST(HostingTest, AutomaticAcceptanceRecordsWhenAsked) {
  struct Case {
    bool automatic;
    bool record;
    bool recorded;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    ControllerFixture f;
    f.raw().incoming = request("123456789", "Bob");
    f.ctx.local.access.record_auto_sessions = c.record;
    f.ctx.local.access.recording_fps = 10;
    f.ctx.local.access.recording_directory = (f.dir.path() / "rec").string();
    ASSERT_TRUE(dispatch_action(accept("in1", c.automatic), f.ctx));
    ASSERT_EQ(f.ports.host_requests.size(), 1u);
    const auto& rec = f.ports.host_requests[0].recording;
    ASSERT_EQ(rec.has_value(), c.recorded);
    if (rec) {
      EXPECT_EQ(rec->fps, 10);
      // The file name starts with the requesting ID and an underscore; what follows is not fixed
      // here, so only the start and the extension are compared.
      EXPECT_TRUE(rec->path.starts_with((f.dir.path() / "rec" / "123456789_").string())) << rec->path;
      EXPECT_TRUE(rec->path.ends_with(".avi"));
    }
  }
}

// A name sent with the request is used as it stands. The first session is ended with host_stopped
// before the same ID asks again under another name: the store must still hold one entry, with the
// first name, so a remote computer cannot rename a saved entry by asking again.
TEST(HostingTest, NamedDeviceIsSavedUnderItsName) {
  ControllerFixture f;
  f.raw().incoming = request("123456789", "Bob's laptop");
  ASSERT_TRUE(dispatch_action(accept(), f.ctx));
  auto devices = sqlite::list_devices(f.ctx.local.store, "");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].display_name, "Bob's laptop");
  // A second request of the same device keeps the saved entry.
  ASSERT_TRUE(dispatch_action(with_comment("host_stopped", "completed"), f.ctx));
  f.raw().incoming = request("123456789", "Other name");
  ASSERT_TRUE(dispatch_action(accept(), f.ctx));
  devices = sqlite::list_devices(f.ctx.local.store, "");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].display_name, "Bob's laptop");
}

// Only the exact lower-case text "false" turns the direct proof off. An unset value, "FALSE" and
// "0" all leave it on, so the comparison must not be made looser about case or spelling.
TEST(HostingTest, DirectProofFollowsTheEnvironmentSetting) {
  struct Case {
    std::optional<std::string> value;
    bool proof;
  } cases[] = {{std::nullopt, true}, {"false", false}, {"FALSE", true}, {"0", true}};
  for (const auto& c : cases) {
    ControllerFixture f;
    f.raw().incoming = request();
    f.ctx.direct_tcp_setting = [&] { return c.value; };
    ASSERT_TRUE(dispatch_action(accept(), f.ctx));
    ASSERT_EQ(f.ports.host_requests.size(), 1u);
    EXPECT_EQ(f.ports.host_requests[0].direct_proof.has_value(), c.proof) << c.value.value_or("(unset)");
  }
}

TEST(HostingTest, HostStatusLines) {
  // An empty error text means that the line must fail but its message is not compared.
  struct Case {
    const char* line;
    const char* error;  // null: success
    const char* call;   // the service call, or null
    const char* host_status;
  } cases[] = {
      {"Hosting on 0.0.0.0:9000", nullptr, "accept_with_direct in1 9000 ", "Host ready"},
      {R"(Host ready {"endpoint":"127.0.0.1:9100","direct":null})", nullptr, "accept_with_direct in1 9100 ",
       "Host ready"},
      {"Hosting on nowhere", "", nullptr, "Preparing accepted connection…"},
      {"Host ready {bad", "Invalid host readiness", nullptr, "Preparing accepted connection…"},
      {"", nullptr, nullptr, "Host could not start"},
      {"Cannot start host: port in use", nullptr, nullptr, "Cannot start host: port in use"},
  };
  for (const auto& c : cases) {
    ControllerFixture f;
    f.raw().incoming = request();
    ASSERT_TRUE(dispatch_action(accept(), f.ctx));
    auto r = dispatch_action(with_comment("host_status", c.line), f.ctx);
    EXPECT_EQ(r.has_value(), c.error == nullptr) << c.line;
    if (!r && *c.error) {
      EXPECT_EQ(r.error().message(), c.error);
    }
    // The acceptance calls are picked out of the service traffic, so that their number can be
    // checked whatever else was sent.
    std::vector<std::string> accepts;
    for (const auto& call : f.service.calls) {
      if (call.starts_with("accept_with_direct")) accepts.push_back(call);
    }
    if (c.call) {
      ASSERT_EQ(accepts.size(), 1u) << c.line;
      // The Host's certificate goes with every acceptance, over HTTP too.
      EXPECT_EQ(accepts[0], std::string(c.call) + kSecret + " [c0ffee] nodirect");
      // The session counts as hosted once the service has been told of the acceptance.
      EXPECT_EQ(f.ctx.hosted_session_id, std::optional<std::string>("in1"));
    } else {
      EXPECT_TRUE(accepts.empty()) << c.line;
    }
    EXPECT_EQ(f.state().host_status, c.host_status) << c.line;
  }
}

// The call over HTTPS has the same form as over HTTP: session, port, password and certificate.
TEST(HostingTest, HostStatusOverHttpsSendsTheCertificate) {
  ControllerFixture f;
  f.service.address = "https://svc.example";
  f.raw().incoming = request();
  ASSERT_TRUE(dispatch_action(accept(), f.ctx));
  ASSERT_TRUE(dispatch_action(with_comment("host_status", "Hosting on 127.0.0.1:9000"), f.ctx));
  EXPECT_EQ(f.service.calls.back(), "accept_with_direct in1 9000 " + kSecret + " [c0ffee] nodirect");
}

// Dropping the worker's input stands for a worker that was stopped between the acceptance and its
// readiness line. The late line must be refused, or a session that has already ended would still
// be offered to the other side.
TEST(HostingTest, ReadinessAfterTheWorkerWasStoppedIsRefused) {
  ControllerFixture f;
  f.raw().incoming = request();
  ASSERT_TRUE(dispatch_action(accept(), f.ctx));
  f.ctx.host_input.reset();
  auto r = dispatch_action(with_comment("host_status", "Hosting on 0.0.0.0:9000"), f.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Host session is no longer authorized");
}

// The outcome text selects the event sent to the service, the row's status and its reason. Locking
// is switched on in both cases, yet only the completed session locks the workstation.
TEST(HostingTest, HostStoppedFinalisesTheRowAndQueuesACommentCheck) {
  struct Case {
    const char* comment;
    const char* event;
    library::HistoryStatus status;
    const char* reason;
    bool locks;
  } cases[] = {
      {"completed", "disconnected|Remote session ended", library::HistoryStatus::Completed, "session_closed", true},
      {"failed", "failed|Host session failed", library::HistoryStatus::Failed, "session_error", false},
  };
  for (const auto& c : cases) {
    ControllerFixture f;
    f.ctx.local.access.lock_after_session = true;
    f.raw().incoming = request();
    ASSERT_TRUE(dispatch_action(accept(), f.ctx));
    ASSERT_TRUE(dispatch_action(with_comment("host_status", "Hosting on 0.0.0.0:9000"), f.ctx));
    // The ID is copied now because host_stopped clears the hosted history, and the queued check is
    // compared with it afterwards.
    const std::string history_id = f.ctx.hosted_history->row.history.history_id;
    // Moving the fixture's steady clock by 42 seconds between readiness and stop gives the row a
    // duration of exactly 42.
    f.steady += std::chrono::seconds(42);
    ASSERT_TRUE(dispatch_action(with_comment("host_stopped", c.comment), f.ctx));
    EXPECT_EQ(f.service.calls.back(), std::string("send_connection_event in1 ") + c.event);
    EXPECT_EQ(f.ctx.host_input, nullptr);
    EXPECT_FALSE(f.ctx.hosted_history.has_value());
    EXPECT_FALSE(f.state().hosting);
    EXPECT_EQ(f.state().status, "Host ready");

    // The row is read back from the store, which shows that the final values were written and not
    // just held in memory.
    auto rows = sqlite::list_history(f.ctx.local.store, *connections::parse_device_id("123456789"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].status, c.status);
    EXPECT_EQ((*rows)[0].disconnect_reason, c.reason);
    EXPECT_EQ((*rows)[0].duration_seconds, std::optional<std::uint64_t>(42));

    // The queued check names the device, the row and the session, so a comment can be matched to
    // this row after the hosted history is gone.
    ASSERT_EQ(f.ctx.comment_checks.size(), 1u);
    EXPECT_EQ(f.ctx.comment_checks[0].device_id, "123456789");
    EXPECT_EQ(f.ctx.comment_checks[0].history_id, history_id);
    EXPECT_EQ(f.ctx.comment_checks[0].session_id, "in1");
    EXPECT_EQ(std::count(f.ports.calls.begin(), f.ports.calls.end(), "lock_workstation"), c.locks ? 1 : 0);
  }
}

// A rejection sends the negative decision and clears the request. A second rejection then finds
// nothing to answer and fails with the same message as a late acceptance.
TEST(HostingTest, RejectSendsTheRefusal) {
  ControllerFixture f;
  f.raw().incoming = request();
  ASSERT_TRUE(dispatch_action(named("reject"), f.ctx));
  EXPECT_EQ(f.service.calls.back(), "send_decision in1 no 0 []");
  EXPECT_FALSE(f.state().incoming.has_value());
  EXPECT_EQ(f.state().status, "Connection rejected");

  auto none = dispatch_action(named("reject"), f.ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Connection request is no longer pending");
}

}  // namespace
}  // namespace telvo::launcher
