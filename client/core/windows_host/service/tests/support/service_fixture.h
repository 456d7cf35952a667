// A host service run inside the test process on a real socket in a private
// service folder, with sessions and sign-in agents of the test's own.
#pragma once

#include "support/test_support.h"
#include "windows_host/service/service_loop.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvo::windows_host::testing {

// Every process is in session `session` of `owner` unless told otherwise.
class FakeSessions final : public security::SessionDirectory {
public:
  PipeResult<security::LoginSession> session_of(pid_t pid, uid_t uid) override;
  PipeResult<uid_t> session_owner(const security::LoginSession& session) override;
  std::uint8_t lock_state(const security::LoginSession& session) override;
  std::optional<security::LoginSession> console_session() override;

  // Holds the session lookup of every process but `pass_only` until
  // release_held(); `held` counts the lookups waiting.
  void hold_all_but(pid_t pass_only);
  void release_held();
  int held();

  std::mutex mutex;
  std::condition_variable gate;
  std::optional<pid_t> pass_only;
  int waiting = 0;
  std::optional<security::LoginSession> session = security::LoginSession{7, "7"};
  uid_t owner = 0;
  std::uint8_t lock = 2;
  std::optional<security::LoginSession> console = security::LoginSession{7, "7"};
};

// A sign-in agent on a thread, at the other end of a socket pair, answering
// with `answer` (kind, body) -> reply (kind, body); nullopt closes its end.
class FakeLauncher final : public service::AgentLauncher {
public:
  using Answer = std::function<std::optional<std::pair<std::uint8_t, std::string>>(std::uint8_t, const std::string&)>;
  FakeLauncher();
  ~FakeLauncher() override;

  std::expected<std::unique_ptr<service::AgentLink>, StartupReport> launch_agent(const security::LoginSession& session,
                                                                           service::SignInLease lease) override;

  std::mutex mutex;
  Answer answer;
  std::optional<StartupReport> fail_with;             // the launch fails with this report
  std::chrono::seconds age{0};                        // verified this long ago
  std::vector<std::uint8_t> received;                 // kinds the agents got
  std::atomic<int> launches{0};
  std::atomic<int> torn_down{0};

private:
  std::vector<std::thread> agents_;
};

// The service loop on a thread of its own; stopped by the destructor.
class ServiceRun {
public:
  // Prepares folders and the policy (the test program is the host program,
  // with its own digest); start() runs the loop.
  ServiceRun();
  ~ServiceRun();

  void start();
  // Stops and returns the loop's result.
  PipeResult<void> stop();

  service::ServiceConfig config;
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  telvo::testing::TempDir root;
  std::filesystem::path service_folder;  // TELVO_HOST_SERVICE_DIR
  std::filesystem::path data_folder;     // $ProgramData/OVRATelvoHost

  std::string log() const;
  // Polls the log until it holds `text`.
  bool wait_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::optional<PipeResult<void>> result_;
};

// A connection to the service socket (no server check), and one exchange.
PipeStream connect_service();
// True when the server closed the stream without sending anything, within
// `limit`.
bool closed_without_reply(PipeStream& stream, std::chrono::milliseconds limit = std::chrono::seconds(10));

// SHA-256 of a file in hex.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace telvo::windows_host::testing
