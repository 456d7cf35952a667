/*
 * Runs the service loop on a thread of the test process and supplies the session directory and
 * agent launcher it calls. ServiceRun prepares the folders, environment and policy, start()
 * launches the loop, and stop() ends it and hands back its result. Tests steer both fakes through
 * their public fields, which the fakes read under their own mutex, while agents answer frames on
 * separate threads over socket pairs.
 */
#include "windows_host/service/tests/support/service_fixture.h"

#include "windows_host/security/enrollment.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace telvo::windows_host::testing {

PipeResult<security::LoginSession> FakeSessions::session_of(pid_t pid, uid_t) {
  std::unique_lock lock(mutex);
  if (pass_only && pid != *pass_only) {
    ++waiting;
    // The wait gives up the mutex, so other lookups and held() go on meanwhile. It ends only when
    // pass_only is empty: a lookup already waiting stays held even if hold_all_but() later names
    // its pid.
    gate.wait(lock, [&] { return !pass_only; });
    --waiting;
  }
  if (!session) return std::unexpected(PipeError::message("Interactive host required"));
  return *session;
}

void FakeSessions::hold_all_but(pid_t pid) {
  std::lock_guard lock(mutex);
  pass_only = pid;
}

void FakeSessions::release_held() {
  {
    std::lock_guard lock(mutex);
    pass_only.reset();
  }
  // Several lookups may be waiting on the gate, and all of them can go on now, so waking just one
  // would leave the rest stuck.
  gate.notify_all();
}

int FakeSessions::held() {
  std::lock_guard lock(mutex);
  return waiting;
}

PipeResult<uid_t> FakeSessions::session_owner(const security::LoginSession&) {
  std::lock_guard lock(mutex);
  return owner;
}

std::uint8_t FakeSessions::lock_state(const security::LoginSession&) {
  std::lock_guard lock(mutex);
  // The guard above hides the field of the same name, hence `this->`.
  return this->lock;
}

std::optional<security::LoginSession> FakeSessions::console_session() {
  std::lock_guard lock(mutex);
  return console;
}

namespace {

class FakeLink final : public service::AgentLink {
public:
  FakeLink(PipeStream pipe, service::SignInLease lease, std::chrono::steady_clock::time_point at,
           std::atomic<int>& torn_down)
      : AgentLink(std::move(pipe), std::move(lease), at), torn_down_(torn_down) {}
  ~FakeLink() override {
    // The pipe is closed before the count goes up, so a test that sees the new count knows the
    // agent's end has already been hung up on.
    pipe_.close();
    ++torn_down_;
  }

private:
  std::atomic<int>& torn_down_;
};

}  // namespace

FakeLauncher::FakeLauncher() {
  answer = [](std::uint8_t kind, const std::string&) -> std::optional<std::pair<std::uint8_t, std::string>> {
    if (kind == 3) {
      std::string body = {2, 0, 0, 0, 1, 0, 0, 0};
      body += std::string("\x11\x22\x33\xff\x44\x55\x66\xff", 8);
      return std::pair<std::uint8_t, std::string>{kind, body};
    }
    return std::pair<std::uint8_t, std::string>{kind, {}};
  };
}

FakeLauncher::~FakeLauncher() {
  // The agent threads use this object's mutex, answer and received, so they must finish before
  // those go. A thread ends when its peer closes, when no request arrives for 30 seconds, or when
  // the answer is nullopt.
  for (auto& t : agents_) t.join();
}

std::expected<std::unique_ptr<service::AgentLink>, StartupReport> FakeLauncher::launch_agent(const security::LoginSession&,
                                                                                     service::SignInLease lease) {
  // Counted before the failure check, so launches includes attempts refused through fail_with.
  ++launches;
  {
    std::lock_guard lock(mutex);
    if (fail_with) return std::unexpected(*fail_with);
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return std::unexpected(StartupReport{StartupStage::CreatePipe, errno, std::nullopt});
  }
  agents_.emplace_back([this, fd = fds[1]] {
    PipeStream agent(fd);
    for (;;) {
      auto request = read_frame(agent, kMaxRequestBody, std::chrono::steady_clock::now() + std::chrono::seconds(30));
      if (!request) return;
      Answer reply_with;
      {
        std::lock_guard lock(mutex);
        received.push_back(request->kind);
        // The callback is copied under the mutex but called after its release, so an answer that
        // blocks or locks the mutex itself does not stall the test or deadlock. A replaced answer
        // takes effect from the next request.
        reply_with = answer;
      }
      auto reply = reply_with(request->kind, request->body);
      if (!reply) return;
      if (!write_frame(agent, reply->first, reply->second)) return;
    }
  });
  std::chrono::seconds age_now;
  {
    std::lock_guard lock(mutex);
    age_now = age;
  }
  // Backdates the link's time point: with age at 60 seconds, the link looks as if it was made a
  // minute ago, so tests need not wait for it to grow old.
  return std::make_unique<FakeLink>(PipeStream(fds[0]), std::move(lease), std::chrono::steady_clock::now() - age_now,
                                    torn_down);
}

ServiceRun::ServiceRun() {
  // Both folders are also published through environment variables, which belong to the whole
  // process: a second ServiceRun alive at the same time would redirect the first, and destroying
  // either clears them for both.
  service_folder = root / "run";
  data_folder = root / "pd" / "OVRATelvoHost";
  std::filesystem::create_directories(data_folder);
  ::setenv("TELVO_HOST_SERVICE_DIR", service_folder.c_str(), 1);
  ::setenv("ProgramData", (root / "pd").c_str(), 1);
  std::error_code ec;
  config.policy.host_program = std::filesystem::read_symlink("/proc/self/exe", ec);
  config.policy.enrollment.owner_uid = ::geteuid();
  config.policy.enrollment.host_sha256 = sha256_file(config.policy.host_program);
  config.policy.enrollment.sign_in_display = ":0";
  config.policy.enrollment.sign_in_xauthority = "/nonexistent";
  config.policy.sessions = sessions;
  config.launcher = launcher;
}

ServiceRun::~ServiceRun() {
  (void)stop();
  ::unsetenv("TELVO_HOST_SERVICE_DIR");
  ::unsetenv("ProgramData");
}

void ServiceRun::start() {
  std::atomic<bool> ready{false};
  config.on_ready = [&ready] { ready = true; };
  thread_ = std::thread([this] { result_ = service::run_service(config, stop_); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready && !result_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  config.on_ready = nullptr;
  ASSERT_TRUE(ready) << "the service did not start";
}

PipeResult<void> ServiceRun::stop() {
  stop_ = true;
  // A repeated call finds the thread already joined and returns the same result, so the destructor
  // can follow an explicit stop(). A run that was never started counts as success.
  if (thread_.joinable()) thread_.join();
  if (!result_) return {};
  return *result_;
}

std::string ServiceRun::log() const { return telvo::testing::read_file(data_folder / "service.log"); }

bool ServiceRun::wait_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The whole log is read again on each pass. A limit of zero never enters the loop and gives
  // false even when the text is already there.
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

PipeStream connect_service() {
  auto stream = open_pipe_client(kServicePipeName);
  EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().text());
  return stream ? std::move(*stream) : PipeStream();
}

bool closed_without_reply(PipeStream& stream, std::chrono::milliseconds limit) {
  auto frame = read_frame(stream, kMaxFrameBody, std::chrono::steady_clock::now() + limit);
  // A timeout is told from other read failures by its text alone, so this string must stay equal
  // to the one read_frame reports.
  return !frame && frame.error().text() != "Host service timed out";
}

std::string sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto digest = security::sha256_of_fd(fd);
  ::close(fd);
  return digest ? *digest : std::string();
}

}  // namespace telvo::windows_host::testing
