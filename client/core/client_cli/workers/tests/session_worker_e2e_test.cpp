// The built program in the roles session-worker and host-worker against
// each other, as the launcher runs them: straight to the host worker's
// listener, and through the relay double.
#include "client_cli/workers/records.h"
#include "client_cli/workers/tests/support/worker_process.h"
#include "connections/store/history.h"
#include "connections/store/local_store.h"
#include "connections/store/saved_devices.h"
#include "runtime/relay/tests/support/relay_fixture.h"
#include "service/signaling_double/signaling_double.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "transport/tls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using telvo::launcher::Outcome;
using telvo::launcher::WorkerRequest;
using telvo::library::HistoryStatus;
using telvo::testing::WorkerProcess;

constexpr const char* kRemoteId = "123456789";

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string host_line(const std::string& members) { return "{" + members + "}\n"; }

class SessionWorkerTest : public ::testing::Test {
protected:
  fs::path controller_root() const { return dir_.path() / "controller"; }
  fs::path tls_folder() const { return dir_.path() / "host-tls"; }

  std::string certificate_hex() {
    auto identity = telvo::tls::load_or_create_host_identity(tls_folder());
    EXPECT_TRUE(identity);
    return identity ? hex(identity->cert_der) : std::string();
  }

  // A host worker on a loopback port; returns its address.
  std::string start_host(const std::string& extra = "") {
    host_ = std::make_unique<WorkerProcess>(TELVO_CLI_PATH, "host-worker", std::vector<std::string>{"DISPLAY="});
    host_->write(host_line(R"("bind":"127.0.0.1:0","password":"pw","attended_once":true,"tls_directory":")" + tls_folder().string() +
                           "\"" + extra));
    EXPECT_TRUE(host_->wait_for_output("\n")) << host_->output();
    const std::string out = host_->output();
    const std::string prefix = "Hosting on ";
    if (!out.starts_with(prefix)) return {};
    return out.substr(prefix.size(), out.find('\n') - prefix.size());
  }

  WorkerRequest request(const std::string& endpoint, const std::string& password) {
    WorkerRequest r;
    r.certificate = certificate_hex();
    r.root = controller_root().string();
    r.id = kRemoteId;
    r.endpoint = endpoint;
    r.password = password;
    r.account_name = "Ann Example";
    r.account_email = "ann@example.com";
    return r;
  }

  std::unique_ptr<WorkerProcess> start_session(const WorkerRequest& r, const std::string& frames,
                                               std::vector<std::string> environment = {}) {
    environment.push_back("DISPLAY=");
    environment.push_back("TELVO_TEST_HEADLESS_FRAMES=" + frames);
    auto worker = std::make_unique<WorkerProcess>(TELVO_CLI_PATH, "session-worker", std::move(environment));
    std::string line;
    telvo::launcher::write_worker_request(line, r);
    worker->write(line + "\n");
    return worker;
  }

  Outcome outcome_of(WorkerProcess& worker) {
    EXPECT_EQ(worker.wait(), 0) << worker.output();
    const std::string out = worker.output();
    EXPECT_EQ(out.find('\n'), std::string::npos) << out;
    auto parsed = telvo::launcher::parse_outcome(out);
    EXPECT_TRUE(parsed) << out;
    return parsed ? *parsed : Outcome{};
  }

  std::vector<telvo::library::History> rows() {
    auto id = telvo::connections::parse_device_id(kRemoteId);
    auto list = telvo::sqlite::list_history(telvo::sqlite::LocalStore::create(controller_root()), *id);
    EXPECT_TRUE(list) << list.error().message();
    return list ? *list : std::vector<telvo::library::History>{};
  }

  std::string library_history() {
    telvo::testing::LoggedProcess library({TELVO_CLI_PATH, "--data-dir", controller_root().string(), "library",
                                           "history", kRemoteId},
                                          (dir_.path() / "library.log").string());
    EXPECT_EQ(library.wait(), 0) << library.output();
    return library.output();
  }

  telvo::testing::TempDir dir_;
  std::unique_ptr<WorkerProcess> host_;
};

TEST_F(SessionWorkerTest, StraightToTheHostRecordsACompletedSession) {
  const std::string endpoint = start_host();
  ASSERT_FALSE(endpoint.empty());
  auto worker = start_session(request(endpoint, "pw"), "5");
  const Outcome outcome = outcome_of(*worker);
  ASSERT_TRUE(outcome.history) << worker->output();
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.history->status, HistoryStatus::Completed);
  EXPECT_EQ(outcome.history->disconnect_reason, "session_closed");
  EXPECT_EQ(outcome.history->account_email, "ann@example.com");
  EXPECT_TRUE(outcome.history->duration_seconds);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_NE(library_history().find(outcome.history->history_id), std::string::npos);
  // The target became a saved device under its default name.
  auto devices = telvo::sqlite::list_devices(telvo::sqlite::LocalStore::create(controller_root()), "");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].display_name, "Device 123-456-789");
  EXPECT_EQ(host_->wait(), 0) << host_->output();
}

TEST_F(SessionWorkerTest, ClosingStandardInputMidSessionRecordsAnInterruptedSession) {
  const std::string endpoint = start_host();
  ASSERT_FALSE(endpoint.empty());
  auto worker = start_session(request(endpoint, "pw"), "0");
  // Wait for the row that the authenticated session opens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rows().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows().size(), 1u) << worker->output();
  EXPECT_EQ(rows()[0].status, HistoryStatus::Active);
  worker->close_input();
  const Outcome outcome = outcome_of(*worker);
  ASSERT_TRUE(outcome.history);
  EXPECT_EQ(outcome.history->status, HistoryStatus::Interrupted);
  EXPECT_EQ(outcome.history->disconnect_reason, "session_interrupted");
  EXPECT_EQ(outcome.error, "Launcher closed; remote session stopped");
  EXPECT_EQ(rows()[0].status, HistoryStatus::Interrupted);
}

TEST_F(SessionWorkerTest, RejectedPasswordLeavesNoRow) {
  const std::string endpoint = start_host();
  ASSERT_FALSE(endpoint.empty());
  auto worker = start_session(request(endpoint, "wrong"), "5");
  const Outcome outcome = outcome_of(*worker);
  EXPECT_FALSE(outcome.history);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(rows().empty());
}

TEST_F(SessionWorkerTest, AnotherCertificateThanTheHostsFailsBeforeAnyRow) {
  const std::string endpoint = start_host();
  ASSERT_FALSE(endpoint.empty());
  WorkerRequest r = request(endpoint, "pw");
  auto other = telvo::tls::generate_identity();
  ASSERT_TRUE(other);
  r.certificate = hex(other->cert_der);
  auto worker = start_session(r, "5");
  const Outcome outcome = outcome_of(*worker);
  EXPECT_FALSE(outcome.history);
  EXPECT_TRUE(outcome.error);
  EXPECT_TRUE(rows().empty());
}

TEST_F(SessionWorkerTest, UnusableRequestsEndWithExitOneAndNoOutput) {
  struct Case {
    const char* name;
    std::string certificate;
    bool relay;
  } cases[] = {
      {"odd length", "abc", false},
      {"not hexadecimal", "zz", false},
      {"too long", std::string(16386, 'a'), false},
      {"no certificate to pin", "", false},
  };
  for (const auto& c : cases) {
    WorkerRequest r = request("127.0.0.1:1", "pw");
    r.certificate = c.certificate;
    auto worker = start_session(r, "1");
    EXPECT_EQ(worker->wait(), 1) << c.name;
    EXPECT_EQ(worker->output(), "") << c.name;
  }
  EXPECT_FALSE(fs::exists(controller_root()));
}

TEST_F(SessionWorkerTest, ThroughTheRelayDouble) {
  telvo::relay::testing::TrustedAuthority trust;
  telvo::testing::RelayDouble relay(trust.authority);
  const std::string endpoint =
      start_host(R"(,"relay":{"url":")" + relay.url() + R"(","token":"t","session_id":"s-w","role":"host"})");
  ASSERT_TRUE(endpoint.starts_with("127.0.0.1:")) << endpoint;
  WorkerRequest r = request("10.255.255.1:9", "pw");
  r.relay = telvo::signaling::RelayCredentials{relay.url(), "t", "s-w", "controller"};
  r.secure = true;
  auto worker = start_session(r, "5");
  const Outcome outcome = outcome_of(*worker);
  ASSERT_TRUE(outcome.history) << worker->output();
  EXPECT_EQ(outcome.history->status, HistoryStatus::Completed);
  EXPECT_FALSE(outcome.error);
  EXPECT_NE(library_history().find(outcome.history->history_id), std::string::npos);
  EXPECT_GT(relay.stats().from_host.size(), 0u);
  EXPECT_EQ(host_->wait(), 0) << host_->output();
}

}  // namespace

namespace {

TEST_F(SessionWorkerTest, ClosingStandardInputDuringTheRouteChoiceWritesNothing) {
  telvo::relay::testing::TrustedAuthority trust;
  telvo::testing::RelayDouble relay(trust.authority);
  // The relay completes TLS but never answers the upgrade: the route choice
  // waits until the stop request.
  relay.set_misbehaviour(telvo::testing::Misbehaviour::NeverAnswer);
  WorkerRequest r = request("10.255.255.1:9", "pw");
  r.relay = telvo::signaling::RelayCredentials{relay.url(), "t", "s-stop", "controller"};
  r.secure = true;
  auto worker = start_session(r, "5");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (relay.stats().tls_connections == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(relay.stats().tls_connections, 0);
  worker->close_input();
  const Outcome outcome = outcome_of(*worker);
  EXPECT_FALSE(outcome.history);
  EXPECT_EQ(outcome.error, "Launcher closed during route selection");
  auto devices = telvo::sqlite::list_devices(telvo::sqlite::LocalStore::create(controller_root()), "");
  ASSERT_TRUE(devices) << devices.error().message();
  EXPECT_TRUE(devices->empty());
}

}  // namespace

namespace {

// The events the worker sent to the online service, in order, as their
// request bodies.
std::vector<std::string> event_bodies(const telvo::testing::SignalingDouble& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests()) {
    if (r.target == "/api/connections/event") out.push_back(r.body);
  }
  return out;
}

TEST_F(SessionWorkerTest, ServiceHearsEstablishedThenDisconnectedOrFailed) {
  const struct {
    const char* name;
    const char* password;
    std::vector<std::string> events;  // texts each event body holds, in order
  } cases[] = {
      {"ended normally", "pw", {"\"established\"", "\"User disconnected\""}},
      {"refused password", "wrong", {"\"Session failed\""}},
  };
  for (const auto& c : cases) {
    telvo::testing::SignalingDouble service(telvo::testing::SignalingDouble::Transport::Http);
    service.set_cases({{.method = "POST", .path = "/api/connections/event"},
                       {.method = "POST", .path = "/api/connections/event"}});
    const std::string endpoint = start_host();
    ASSERT_FALSE(endpoint.empty()) << c.name;
    WorkerRequest r = request(endpoint, c.password);
    r.session_id = "s-events";
    auto worker = start_session(r, "3", {"TELVO_SIGNALING_URL=" + service.origin()});
    outcome_of(*worker);
    const auto bodies = event_bodies(service);
    ASSERT_EQ(bodies.size(), c.events.size()) << c.name;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_NE(bodies[i].find(c.events[i]), std::string::npos) << c.name << ": " << bodies[i];
      EXPECT_NE(bodies[i].find("s-events"), std::string::npos) << c.name << ": " << bodies[i];
    }
    host_->close_input();
    host_->wait();
  }
}

}  // namespace
