#include "windows_host/service/service_loop.h"

#include "windows_host/pipe/host_client.h"
#include "windows_host/service/tests/support/service_fixture.h"
#include "proto/session.pb.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace telvo::windows_host::service {
namespace {

using testing::closed_without_reply;
using testing::connect_service;
using testing::ServiceRun;

std::uint8_t k(ServiceOperation o) { return static_cast<std::uint8_t>(o); }

std::string input_body() {
  InputEvent e;
  e.mutable_mouse_move_event()->set_x(0.5f);
  e.mutable_mouse_move_event()->set_y(0.5f);
  return e.SerializeAsString();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ServiceLoopTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(::geteuid(), 0u) << "the service runs as root (CI is root)"; }
};

TEST_F(ServiceLoopTest, StartsServesStatusAndStopsWithoutClosedLinesForCancelledClients) {
  ServiceRun run;
  run.start();
  struct stat st {};
  ASSERT_EQ(::stat((run.service_folder / kServicePipeName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, run.config.policy.enrollment.owner_uid);
  ASSERT_EQ(::stat((run.service_folder / "service.pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::stoi(telvo::testing::read_file(run.service_folder / "service.pid")), ::getpid());
  ASSERT_EQ(::stat(run.service_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  PipeStream client = connect_service();
  auto status = exchange_request(client, k(ServiceOperation::Status), {});
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, std::string("\x00\x02", 2)) << "no Ctrl+Alt+Del for services; the session is unlocked";

  ASSERT_TRUE(run.stop().has_value());
  EXPECT_TRUE(closed_without_reply(client));
  const std::string log = run.log();
  EXPECT_NE(log.find("event=service_started session=0"), std::string::npos);
  EXPECT_NE(log.find("event=service_stopped session=0"), std::string::npos);
  EXPECT_LT(log.find("service_started"), log.find("service_stopped"));
  EXPECT_EQ(log.find("connection_closed"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(run.service_folder / "service.pid"));
  EXPECT_FALSE(std::filesystem::exists(run.service_folder / kServicePipeName));
}

TEST_F(ServiceLoopTest, StopRequestedBeforeTheFirstPassStillStartsAndStops) {
  ServiceRun run;
  std::atomic<bool> stop{true};
  ASSERT_TRUE(run_service(run.config, stop).has_value());
  const std::string log = run.log();
  const auto started = log.find("event=service_started session=0");
  ASSERT_NE(started, std::string::npos);
  EXPECT_NE(log.find("event=service_stopped session=0", started), std::string::npos);
}

TEST_F(ServiceLoopTest, LogindRefusesAProcessOutsideAnyLoginSession) {
  // Process 1 (the init system) never belongs to a login session.
  auto session = security::logind_sessions()->session_of(1, 0);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().text(), "Interactive host required");
}

TEST_F(ServiceLoopTest, SecondCopyFailsAndNeverRemovesALiveSocket) {
  ServiceRun run;
  run.start();
  std::atomic<bool> stop{false};
  auto second = run_service(run.config, stop);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "Host service pipe name is taken");
  PipeStream client = connect_service();
  EXPECT_TRUE(exchange_request(client, k(ServiceOperation::Status), {}).has_value()) << "the first copy still serves";
}

TEST_F(ServiceLoopTest, SocketLeftBehindIsRemovedOnlyWhenNobodyListens) {
  ServiceRun run;
  std::filesystem::create_directories(run.service_folder);
  const auto path = run.service_folder / kServicePipeName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);

  // Someone else listens on the name: the start fails and the socket stays.
  int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  std::atomic<bool> stop{false};
  auto taken = run_service(run.config, stop);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text(), "Host service pipe name is taken");
  EXPECT_TRUE(std::filesystem::exists(path));
  ::close(other);  // now only a stale file is left

  run.start();
  PipeStream client = connect_service();
  EXPECT_TRUE(exchange_request(client, k(ServiceOperation::Status), {}).has_value());
}

TEST_F(ServiceLoopTest, FifthClientIsClosedAndTheNextIsServedOnceOneLeaves) {
  ServiceRun run;
  run.start();
  std::vector<PipeStream> clients;
  for (int i = 0; i < kConnectionSlots; ++i) {
    clients.push_back(connect_service());
    ASSERT_TRUE(exchange_request(clients.back(), k(ServiceOperation::Status), {}).has_value()) << i;
  }
  PipeStream fifth = connect_service();
  (void)write_frame(fifth, k(ServiceOperation::Status), {});
  EXPECT_TRUE(closed_without_reply(fifth));

  clients.front().close();
  ASSERT_TRUE(run.wait_log("connection_closed session=7"));
  // The task's slot comes back within a pass of the loop.
  bool served = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!served && std::chrono::steady_clock::now() < deadline) {
    PipeStream next = connect_service();
    served = exchange_request(next, k(ServiceOperation::Status), {}).has_value();
  }
  EXPECT_TRUE(served);
}

TEST_F(ServiceLoopTest, ClientThatSendsNothingIsClosedAfterSixSeconds) {
  ServiceRun run;
  run.start();
  PipeStream client = connect_service();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_without_reply(client, std::chrono::seconds(15)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(5900));
  EXPECT_TRUE(run.wait_log("connection_closed session=7"));
}

TEST_F(ServiceLoopTest, SignInFramesInputAndStopThroughTheAgent) {
  ServiceRun run;
  run.start();
  PipeStream client = connect_service();
  EXPECT_EQ(*exchange_request(client, k(ServiceOperation::StopSignIn), {}), "") << "a stop without an agent";
  ASSERT_TRUE(exchange_request(client, k(ServiceOperation::StartSignIn), {}).has_value());
  ASSERT_TRUE(exchange_request(client, k(ServiceOperation::StartSignIn), {}).has_value()) << "second start: nothing";
  EXPECT_EQ(run.launcher->launches, 1);
  for (int i = 0; i < 2; ++i) {
    auto frame = exchange_request(client, k(ServiceOperation::Frame), {});
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(frame->size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>((*frame)[8]), 0x11) << "the agent's body passes unchanged";
  }
  EXPECT_EQ(*exchange_request(client, k(ServiceOperation::Input), input_body()), "");
  EXPECT_EQ(*exchange_request(client, k(ServiceOperation::StopSignIn), {}), "");
  EXPECT_EQ(run.launcher->torn_down, 1);
  {
    std::lock_guard lock(run.launcher->mutex);
    EXPECT_EQ(run.launcher->received, (std::vector<std::uint8_t>{3, 3, 4, 5}));
  }
  // Without an agent a frame request ends the connection without a reply.
  (void)write_frame(client, k(ServiceOperation::Frame), {});
  EXPECT_TRUE(closed_without_reply(client));
  ASSERT_TRUE(run.wait_log("connection_closed session=7"));
  const std::string log = run.log();
  EXPECT_EQ(count(log, "event=sign_in_requested_state_2 session=7"), 2);
  EXPECT_EQ(count(log, "event=sign_in_started session=7"), 1);
  EXPECT_EQ(count(log, "event=sign_in_first_frame_forwarded session=7"), 1);
  EXPECT_EQ(count(log, "event=sign_in_stopped session=7"), 2);
  EXPECT_EQ(count(log, "operation_failed"), 0);
}

TEST_F(ServiceLoopTest, FailedRequestsTable) {
  struct Case {
    std::string name;
    std::function<void(ServiceRun&)> arrange;
    std::vector<std::uint8_t> kinds;      // sent in turn; the last one is looked at
    std::optional<std::uint8_t> stage;    // failure reply's stage; nullopt: closed without reply
    bool stays;                           // the connection still serves a status request
    std::vector<std::string> log_lines;
    std::function<void(ServiceRun&)> after_first = nullptr;  // between the first and the later requests
  };
  auto report_stage = [](std::uint8_t stage) {
    return [stage](ServiceRun& r) {
      std::lock_guard lock(r.launcher->mutex);
      r.launcher->answer = [stage](std::uint8_t kind, const std::string&) {
        std::optional<std::pair<std::uint8_t, std::string>> reply;
        if (kind == 4 || kind == 3) {
          StartupReport rep{static_cast<StartupStage>(stage), 5, std::nullopt};
          auto b = rep.encode();
          reply = std::pair<std::uint8_t, std::string>{255, std::string(b.begin(), b.end())};
        } else {
          reply = std::pair<std::uint8_t, std::string>{kind, {}};
        }
        return reply;
      };
    };
  };
  const std::vector<Case> cases = {
      {"ctrl_alt_del", nullptr, {6}, 40, false,
       {"event=sas_failed policy_allows=0 session=7", "event=operation_failed stage=relay_sign_in_reply win32=none"}},
      {"launch_failure",
       [](ServiceRun& r) { r.launcher->fail_with = StartupReport{StartupStage::InputDesktopOther, std::nullopt, 1}; },
       {2}, 24, false,
       {"event=agent_start_failed stage=input_desktop_is_not_winlogon win32=none child_exit=0x00000001 session=7"}},
      {"input_rejected_twice", report_stage(38), {2, 4, 4}, 38, true,
       {"event=sign_in_input_rejected stage=inject_sign_in_input win32=5 session=7"}},
      {"input_failed_otherwise", report_stage(36), {2, 4}, 36, false,
       {"event=operation_failed stage=capture_sign_in_frame win32=5 session=7"}},
      {"frame_failed", report_stage(46), {2, 3}, 46, false,
       {"event=operation_failed stage=capture_get_dibits win32=5 session=7"}},
      {"lease_expired", [](ServiceRun& r) { r.launcher->age = std::chrono::seconds(600); }, {2, 3}, std::nullopt,
       false, {}},
      {"lease_at_599s", [](ServiceRun& r) { r.launcher->age = std::chrono::seconds(599); }, {2, 3}, std::nullopt,
       true, {"event=sign_in_first_frame_forwarded session=7"}},
      {"owner_changed", nullptr, {1, 1}, std::nullopt, false, {},
       [](ServiceRun& r) {
         std::lock_guard lock(r.sessions->mutex);
         r.sessions->owner = 4242;
       }},
      {"unknown_kind", nullptr, {9}, std::nullopt, false, {}},
      {"console_already", nullptr, {7}, std::nullopt, true, {"event=console_requested_state_2 session=7"}},
      {"console_retried", nullptr, {7, 7}, 40, true, {"event=console_transfer_failed session=7"}},
      {"takeover_unavailable", [](ServiceRun& r) { r.sessions->console = security::LoginSession{9, "9"}; }, {8}, 40,
       true, {"event=console_takeover_requested_state_2 session=7", "event=console_transfer_failed session=7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRun run;
    if (c.arrange) c.arrange(run);
    run.start();
    PipeStream client = connect_service();
    PipeResult<Frame> last;
    bool first = true;
    for (std::uint8_t kind : c.kinds) {
      if (!first && c.after_first) c.after_first(run);
      first = false;
      const std::string body = kind == 4 ? input_body() : std::string();
      ASSERT_TRUE(write_frame(client, kind, body).has_value());
      last = read_frame(client, kMaxFrameBody, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    if (c.stage) {
      ASSERT_TRUE(last.has_value()) << last.error().text();
      ASSERT_EQ(last->kind, 255);
      auto report = StartupReport::decode(last->body);
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(static_cast<int>(report->stage), *c.stage);
    } else if (c.name == "lease_at_599s" || c.name == "console_already") {
      ASSERT_TRUE(last.has_value()) << last.error().text();
      EXPECT_EQ(last->kind, c.kinds.back());
      if (c.name == "console_already") {
        EXPECT_EQ(last->body, std::string(1, '\x02'));
      }
    } else {
      EXPECT_FALSE(last.has_value()) << "closed without a reply";
    }
    if (c.stays) {
      EXPECT_TRUE(exchange_request(client, k(ServiceOperation::Status), {}).has_value());
    } else {
      EXPECT_TRUE(closed_without_reply(client));
    }
    client.close();
    ASSERT_TRUE(run.wait_log("connection_closed session=7"));
    const std::string log = run.log();
    for (const auto& line : c.log_lines) {
      EXPECT_EQ(count(log, line), 1) << line << "\n" << log;
    }
    if (c.name == "input_rejected_twice") {
      EXPECT_EQ(count(log, "operation_failed"), 0);
    }
  }
}

TEST_F(ServiceLoopTest, OneAgentPerSession) {
  ServiceRun run;
  run.start();
  PipeStream first = connect_service();
  ASSERT_TRUE(exchange_request(first, k(ServiceOperation::StartSignIn), {}).has_value());
  PipeStream second = connect_service();
  (void)write_frame(second, k(ServiceOperation::StartSignIn), {});
  EXPECT_TRUE(closed_without_reply(second));
  first.close();
  ASSERT_TRUE(run.wait_log("connection_closed session=7"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (run.launcher->torn_down < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PipeStream third = connect_service();
  EXPECT_TRUE(exchange_request(third, k(ServiceOperation::StartSignIn), {}).has_value())
      << "the lease is free once its connection ended";
  EXPECT_EQ(run.launcher->launches, 2);
}

TEST_F(ServiceLoopTest, HostClientAgainstTheRealService) {
  ServiceRun run;
  run.sessions->console = security::LoginSession{9, "9"};
  run.start();
  ClientTimings timings;
  auto client = spawn_service_worker(true, timings);
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(client->enrolled());
  EXPECT_FALSE(client->sas_allowed());
  EXPECT_EQ(client->query_status(), 2);
  auto moved = client->transfer_console(0);
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(*moved, 3) << "an unlocked session elsewhere is not eligible for a plain transfer";
  ASSERT_TRUE(client->start_signin().has_value());
  auto frame = client->capture_signin_frame();
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->width, 2u);
  EXPECT_EQ(frame->pixels[4], 0x44);
  client->release_signin();
  EXPECT_TRUE(run.wait_log("event=sign_in_stopped session=7"));
}

TEST_F(ServiceLoopTest, ServerCheckRefusesAServerThatIsNotTheService) {
  ServiceRun run;
  run.start();
  auto good = connect_pipe(kServicePipeName);
  EXPECT_TRUE(good.has_value()) << good.error().text();
  // service.pid names another live process.
  telvo::testing::write_file(run.service_folder / "service.pid", std::to_string(::getppid()) + "\n");
  auto bad = connect_pipe(kServicePipeName);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "Untrusted service pipe");
}

// Runs the probe program at `program` asking for a status; its output.
std::string run_probe(const std::filesystem::path& program, const telvo::testing::TempDir& dir) {
  const auto out = dir / "probe.out";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl(program.c_str(), program.c_str(), "1", static_cast<char*>(nullptr));
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return telvo::testing::read_file(out);
}

// A client under another user id: 0 when the service closed the connection
// without a reply, 1 when it answered, 2 when it could not connect.
int other_user_client(const std::filesystem::path& service_folder, uid_t uid) {
  // The folder is reached through a descriptor opened before the change of
  // user, so the test's private folders need not be opened up. Everything
  // that allocates happens before the fork: the service's threads run on in
  // this process, and the child may only make system calls.
  const int dir = ::open(service_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 3;
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + kServicePipeName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return 4;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresuid(uid, uid, uid) != 0) ::_exit(3);
    ::prctl(PR_SET_DUMPABLE, 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    const char request[9] = {'O', 'V', 'W', '1', 1, 0, 0, 0, 0};
    // The service may have closed the connection already: no SIGPIPE.
    (void)!::send(fd, request, sizeof request, MSG_NOSIGNAL);
    char reply[16];
    ::_exit(::read(fd, reply, sizeof reply) > 0 ? 1 : 0);
  }
  ::close(dir);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(ServiceLoopTest, CallerCheckTable) {
  telvo::testing::TempDir dir;
  const auto installed = dir / "telvo_cli";
  const auto copy = dir / "elsewhere" / "telvo_cli";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(TELVO_PROBE_PATH, installed);
  std::filesystem::copy_file(TELVO_PROBE_PATH, copy);
  struct Case {
    std::string name;
    std::filesystem::path program;
    bool right_digest;
    bool served;
  };
  const std::vector<Case> cases = {
      {"installed", installed, true, true},
      {"copied_executable", copy, true, false},
      {"changed_digest", installed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRun run;
    run.config.policy.host_program = installed;
    run.config.policy.enrollment.host_sha256 = c.right_digest ? testing::sha256_file(installed) : std::string(64, '0');
    run.start();
    const std::string out = run_probe(c.program, dir);
    if (c.served) {
      EXPECT_EQ(out, "reply 1 2\n");
      EXPECT_EQ(run.log().find("local_client_rejected"), std::string::npos);
    } else {
      EXPECT_EQ(out.rfind("error ", 0), 0u) << out;
      EXPECT_TRUE(run.wait_log("event=local_client_rejected session=0"));
    }
  }
}

TEST_F(ServiceLoopTest, ClientOfAnotherUserIsRefused) {
  ServiceRun run;
  run.start();
  EXPECT_EQ(other_user_client(run.service_folder, 65534), 2) << "the socket itself is the owner's only";
  // Opened up by hand, the socket still leads nowhere for another user.
  ::chmod((run.service_folder / kServicePipeName).c_str(), 0666);
  EXPECT_EQ(other_user_client(run.service_folder, 65534), 0);
  EXPECT_TRUE(run.wait_log("event=local_client_rejected session=0"));
}


}  // namespace
}  // namespace telvo::windows_host::service
