// A scripted online service and fake worker children for the controller's
// tests: every call is recorded, answers come from queues, and chosen
// calls fail.
#pragma once

#include "client_cli/launcher/dispatch.h"
#include "connections/store/local_store.h"
#include "support/test_support.h"

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace telvo::launcher::testing_support {

// Takes the lines written to a child. The lines and the count of closed inputs are shared with the
// test, so they can still be read after the code under test has destroyed the input.
class FakeInput final : public ChildInput {
public:
  explicit FakeInput(std::shared_ptr<std::vector<std::string>> lines, std::shared_ptr<int> closed)
      : lines_(std::move(lines)), closed_(std::move(closed)) {}
  // Destroying the input is what counts as closing it; there is no separate close call.
  ~FakeInput() override { ++*closed_; }
  common::Result<void> write_line(std::string_view line) override {
    lines_->emplace_back(line);
    return {};
  }

private:
  std::shared_ptr<std::vector<std::string>> lines_;
  std::shared_ptr<int> closed_;
};

// Methods that go through call() are recorded, run on_call and can be made to fail by name.
// check_update, register_device and list_account_devices are only recorded: neither failing nor
// on_call touches them, and the first two return errors only when the test queues them. signed_in,
// registered_remote_id and service_address leave no record.
class FakeControl final : public ControlService {
public:
  std::vector<std::string> calls;
  // Holds bare method names such as "connection_status"; an entry with arguments would never
  // match, because call() compares only the part before the first space.
  std::set<std::string> failing;
  std::optional<std::string> own_id;
  std::string address = "http://127.0.0.1:1";
  int next_session = 1;
  // Each successful connection_status call uses up one entry, and an empty queue is an error, so a
  // test must queue as many as it expects to be polled.
  std::deque<signaling::ConnectionStatus> statuses;
  std::map<std::string, std::string> comments;  // session id -> comment

  // Runs after every recorded call, with the call's name.
  std::function<void(const std::string&)> on_call;

  // The name ends at the first space: "send_decision s1 no 0 []" gives "send_decision", and a text
  // with no space is taken whole. It is cut out before the text is moved into calls.
  common::Result<void> call(std::string what) {
    const std::string name = what.substr(0, what.find(' '));
    calls.push_back(std::move(what));
    // The hook runs before the lookup in failing, so it can still add or remove this name and so
    // decide the outcome of the call in progress.
    if (on_call) on_call(name);
    if (failing.contains(name)) return common::fail(name + " failed at the service");
    return {};
  }
  std::optional<std::string> registered_remote_id() override { return own_id; }
  std::string service_address() override { return address; }
  common::Result<signaling::ConnectionStatus> request_connection(std::string_view remote_id) override {
    if (auto r = call("request_connection " + std::string(remote_id)); !r) return std::unexpected(r.error());
    signaling::ConnectionStatus s;
    // Sessions are numbered s1, s2 and so on; a request that fails returns earlier and uses up no
    // number.
    s.session_id = "s" + std::to_string(next_session++);
    s.state = "CONNECTION_REQUESTED";
    return s;
  }
  common::Result<signaling::ConnectionStatus> connection_status(std::string_view id) override {
    if (auto r = call("connection_status " + std::string(id)); !r) return std::unexpected(r.error());
    if (statuses.empty()) return common::fail("no scripted status");
    auto s = statuses.front();
    statuses.pop_front();
    return s;
  }
  common::Result<void> send_decision(std::string_view id, bool accepted, std::uint16_t port,
                                     std::string_view key) override {
    // The brackets keep an empty key visible in the record: a refusal with port 0 and no key reads
    // "send_decision s1 no 0 []".
    return call("send_decision " + std::string(id) + " " + (accepted ? "yes" : "no") + " " + std::to_string(port) +
                " [" + std::string(key) + "]");
  }
  common::Result<void> accept_with_direct(std::string_view id, std::uint16_t port, std::string_view key,
                                          std::string_view cert,
                                          const std::optional<signaling::DirectOffer>& direct) override {
    // Only the presence of a direct offer is recorded, not its contents.
    return call("accept_with_direct " + std::string(id) + " " + std::to_string(port) + " " + std::string(key) +
                " [" + std::string(cert) + "] " + (direct ? "direct" : "nodirect"));
  }
  common::Result<void> send_connection_event(std::string_view id, std::string_view event,
                                             std::string_view reason) override {
    return call("send_connection_event " + std::string(id) + " " + std::string(event) + "|" + std::string(reason));
  }
  common::Result<signaling::RelayCredentials> tunnel_url(std::string_view id, std::string_view role) override {
    if (auto r = call("tunnel_url " + std::string(id) + " " + std::string(role)); !r) return std::unexpected(r.error());
    return signaling::RelayCredentials{"wss://svc/api/connections/tunnel", "tok", std::string(id), std::string(role)};
  }
  common::Result<std::optional<std::string>> fetch_comment(std::string_view id) override {
    if (auto r = call("fetch_comment " + std::string(id)); !r) return std::unexpected(r.error());
    auto it = comments.find(std::string(id));
    // A session without a comment is a success with an empty optional, distinct from a failed
    // fetch.
    if (it == comments.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }

  bool signed_in_flag = true;
  // In updates, registrations and requests the last entry stays and is given again: A then B
  // answers A, B, B and so on. An empty queue gives a default answer, not an error.
  std::deque<signaling::Result<signaling::ClientUpdate>> updates;
  std::deque<signaling::Result<connections::DeviceId>> registrations;
  std::deque<std::vector<signaling::IncomingRequest>> requests;
  std::vector<std::string> online_ids;
  std::function<void()> on_pending;

  bool signed_in() override { return signed_in_flag; }
  signaling::Result<signaling::ClientUpdate> check_update() override {
    calls.push_back("check_update");
    if (updates.empty()) return signaling::ClientUpdate{};
    auto u = updates.front();
    if (updates.size() > 1) updates.pop_front();
    return u;
  }
  signaling::Result<connections::DeviceId> register_device() override {
    calls.push_back("register_device");
    // The dereference holds because the text is a constant, well-formed ID; a test that queues
    // nothing is registered as 987654321.
    if (registrations.empty()) return *connections::parse_device_id("987654321");
    auto r = registrations.front();
    if (registrations.size() > 1) registrations.pop_front();
    return r;
  }
  common::Result<std::vector<signaling::RegisteredDevice>> list_account_devices() override {
    calls.push_back("list_account_devices");
    return std::vector<signaling::RegisteredDevice>{};
  }
  common::Result<std::vector<signaling::IncomingRequest>> pending_requests() override {
    if (auto r = call("pending_requests"); !r) return std::unexpected(r.error());
    // Runs only when the call has not failed, and before the queue is read, so it can still change
    // what this call returns.
    if (on_pending) on_pending();
    if (requests.empty()) return std::vector<signaling::IncomingRequest>{};
    auto q = requests.front();
    if (requests.size() > 1) requests.pop_front();
    return q;
  }
  // The IDs are recorded in the order given but do not filter the answer, which is online_ids as
  // the test set it.
  common::Result<std::vector<std::string>> query_presence(const std::vector<std::string>& ids) override {
    std::string what = "query_presence";
    for (const auto& id : ids) what += " " + id;
    if (auto r = call(what); !r) return std::unexpected(r.error());
    return online_ids;
  }
};

// Starts no process: it records the request and hands out a FakeInput. All inputs share one list
// of lines and one counter, so lines to several children stand in the order written, and closed is
// the total over all of them.
class FakePorts final : public SessionPorts {
public:
  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::vector<HostRequest> host_requests;
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> closed = std::make_shared<int>(0);

  // Runs after every recorded call, with the call's name.
  std::function<void(const std::string&)> on_call;

  common::Result<void> call(std::string what) {
    const std::string name = what.substr(0, what.find(' '));
    calls.push_back(std::move(what));
    if (on_call) on_call(name);
    if (failing.contains(name)) return common::fail(name + " failed");
    return {};
  }
  std::unique_ptr<ChildInput> input() { return std::make_unique<FakeInput>(lines, closed); }

  common::Result<std::unique_ptr<ChildInput>> spawn_session_worker(const std::filesystem::path&,
                                                                   const std::string& label,
                                                                   const signaling::ConnectionStatus& status,
                                                                   const std::string& name,
                                                                   const std::string& email) override {
    // Of the status only the session ID is recorded, and the path is left out; name and email are
    // joined by a bar so that an empty one still shows.
    if (auto r = call("spawn_session_worker " + label + " " + status.session_id + " " + name + "|" + email); !r) {
      return std::unexpected(r.error());
    }
    return input();
  }
  common::Result<std::unique_ptr<ChildInput>> start_host_worker(const HostRequest& request) override {
    if (auto r = call("start_host_worker"); !r) return std::unexpected(r.error());
    // Kept only on success, so host_requests can be shorter than the number of start_host_worker
    // entries in calls.
    host_requests.push_back(request);
    return input();
  }
  // These three methods return nothing, so a name in failing has no effect on them; the record and
  // on_call still happen.
  void poll_outgoing_request(const std::string& id, const std::string& remote) override {
    (void)call("poll_outgoing_request " + id + " " + remote);
  }
  void poll_accepted_request(const std::string& id) override { (void)call("poll_accepted_request " + id); }
  void cancel_pending_request(const std::string& id) override { (void)call("cancel_pending_request " + id); }
  common::Result<std::string> host_certificate_hex(const std::filesystem::path&) override {
    if (auto r = call("host_certificate_hex"); !r) return std::unexpected(r.error());
    return std::string("c0ffee");
  }
  common::Result<void> lock_workstation() override { return call("lock_workstation"); }
};

// A controller context on a fresh data folder, signed in, with the fakes.
struct ControllerFixture {
  // Declared before ctx and so destroyed after it: the context lets go of its store before the
  // folder's owner goes.
  testing::TempDir dir;
  FakeControl service;
  FakePorts ports;
  ControllerContext ctx;
  // Both clocks stand still until a test changes steady or unix, which the context's functions
  // read afresh at each call.
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  std::int64_t unix = 1'800'000'000;

  ControllerFixture() {
    ctx.local.data_dir = dir.path();
    ctx.local.store = sqlite::LocalStore::create(dir.path());
    ctx.local.state = std::make_shared<SharedState>();
    ctx.local.online = true;
    // The context points at members of this fixture, and its clock functions capture this, so a
    // copied or moved fixture would still refer to the first one.
    ctx.service = &service;
    ctx.ports = &ports;
    ctx.steady_now = [this] { return steady; };
    ctx.unix_now = [this] { return unix; };
    ctx.random32 = [] {
      std::array<std::uint8_t, 32> b{};
      // A fixed pattern makes every result repeatable: 1, 8, 15 and so on up to 31 * 7 + 1 = 218,
      // which still fits a byte.
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
      return common::Result<std::array<std::uint8_t, 32>>(b);
    };
    ctx.direct_tcp_setting = [] { return std::optional<std::string>{}; };
  }
  LauncherState state() { return snapshot_state(*ctx.local.state); }
  // Gives a reference into the shared state and takes no lock itself, whereas state() returns a
  // snapshot that later changes do not reach.
  LauncherState& raw() { return ctx.local.state->state; }
};

inline Action named(std::string name) {
  Action a;
  a.action = std::move(name);
  return a;
}

}  // namespace telvo::launcher::testing_support
