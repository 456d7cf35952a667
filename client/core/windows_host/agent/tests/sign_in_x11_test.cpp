// The Host's client asks the real service (in this process, on a real
// socket) for the sign-in screen; the service starts the real agent program
// on a greeter display of the test's own.
#include "windows_host/agent/launch.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "windows_host/pipe/host_client.h"
#include "windows_host/service/tests/support/service_fixture.h"
#include "proto/session.pb.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace telvo::windows_host::agent {
namespace {

using testing::GreeterDisplay;
using testing::ServiceRun;

// Children of this process running the agent role.
std::vector<pid_t> agent_children() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid() || state == 'Z') {
      continue;
    }
    const std::string cmdline = telvo::testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find(std::string("agent\0--pipe\0", 13)) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class SignInTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the service and its agent run as root (CI is root)";
    greeter_ = std::make_unique<GreeterDisplay>(run_.root.path());
    ASSERT_FALSE(greeter_->display().empty());
    LaunchOptions options;
    options.program = TELVO_HOST_PATH;
    options.try_cgroup = false;  // the test process stays where it is
    run_.config.launcher = agent_launcher(options);
    write_enrollment(greeter_->authority());
  }
  // Enrolls the greeter's display for sign-in, reached with `authority`.
  void write_enrollment(const std::filesystem::path& authority) {
    telvo::testing::write_file(run_.data_folder / "enrollment.json",
                               "{\"schema\":1,\"owner_uid\":0,\"host_sha256\":\"" + std::string(64, 'a') +
                                   "\",\"sign_in_display\":\"" + greeter_->display() +
                                   "\",\"sign_in_xauthority\":\"" + authority.string() + "\"}");
  }

  ServiceRun run_;
  std::unique_ptr<GreeterDisplay> greeter_;
};

TEST_F(SignInTest, HostClientGetsTheGreeterPictureAndMovesItsPointer) {
  ASSERT_TRUE(greeter_->fill(0, 0, 255));
  run_.start();
  auto client = spawn_service_worker(true);
  ASSERT_TRUE(client.has_value());
  auto started = client->start_signin();
  ASSERT_TRUE(started.has_value()) << started.error().text();

  auto agents = agent_children();
  ASSERT_EQ(agents.size(), 1u);
  const std::string limits = telvo::testing::read_file("/proc/" + std::to_string(agents[0]) + "/limits");
  EXPECT_NE(limits.find("Max address space         268435456            268435456"), std::string::npos) << limits;
  const std::string status = telvo::testing::read_file("/proc/" + std::to_string(agents[0]) + "/status");
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;

  auto frame = client->capture_signin_frame();
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  EXPECT_EQ(frame->pixels[0], 0);
  EXPECT_EQ(frame->pixels[2], 255);
  EXPECT_EQ(frame->pixels[3], 255);

  InputEvent move;
  move.mutable_mouse_move_event()->set_x(0.75f);
  move.mutable_mouse_move_event()->set_y(0.5f);
  ASSERT_TRUE(client->send_signin_input(move).has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int x = -1, y = -1;
  while (std::chrono::steady_clock::now() < deadline && !(std::abs(x - 480) <= 1 && std::abs(y - 240) <= 1)) {
    greeter_->pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NEAR(x, 480, 1);
  EXPECT_NEAR(y, 240, 1);

  client->release_signin();
  ASSERT_TRUE(run_.wait_log("event=sign_in_stopped session=7"));
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!agent_children().empty() && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(agent_children().empty());
  const std::string log = run_.log();
  EXPECT_NE(log.find("event=sign_in_started session=7"), std::string::npos);
  EXPECT_NE(log.find("event=sign_in_first_frame_forwarded session=7"), std::string::npos);
  EXPECT_NE(log.find("event=agent_first_frame_sent session=7"), std::string::npos);
  EXPECT_EQ(log.find("agent_exit"), std::string::npos) << "the release ends the agent with success\n" << log;
}

TEST_F(SignInTest, AgentSetUpFailureReachesTheHostWithTheAgentsStage) {
  // The agent cannot open the display: its authority holds a cookie the
  // greeter does not take. The greeter keeps running, so that no other
  // program's X server can take its display number meanwhile and be opened
  // in its place.
  const auto wrong = run_.root.path() / "wrong.auth";
  ASSERT_EQ(std::system(("xauth -q -f '" + wrong.string() + "' add " + greeter_->display() + " . " +
                         std::string(32, '0') + " 2>/dev/null")
                            .c_str()),
            0);
  write_enrollment(wrong);
  run_.start();
  auto client = spawn_service_worker(true);
  ASSERT_TRUE(client.has_value());
  auto started = client->start_signin();
  ASSERT_FALSE(started.has_value());
  ASSERT_TRUE(started.error().startup_report().has_value()) << started.error().text();
  EXPECT_EQ(started.error().startup_report()->stage, StartupStage::OpenInputDesktop);
  EXPECT_EQ(started.error().text().rfind("Windows sign-in startup failed at open_input_desktop", 0), 0u);
  ASSERT_TRUE(run_.wait_log("event=agent_start_failed stage=open_input_desktop win32=none"));
  EXPECT_TRUE(run_.wait_log("event=agent_exit stage=open_input_desktop"));
}

// A stand-in agent program: waits for the service's go, then runs `then`.
std::filesystem::path stand_in_agent(const ServiceRun& run, const std::string& then) {
  const auto path = run.root / "stand_in_agent";
  telvo::testing::write_file(path, "#!/bin/sh\nread -r go <&3\n" + then + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(AgentLaunchTest, AgentThatNeverConnectsFailsAtConnectWithItsExitCode) {
  ASSERT_EQ(::geteuid(), 0u) << "launching agents needs root (CI is root)";
  ServiceRun run;
  std::filesystem::create_directories(run.service_folder);
  LaunchOptions options;
  options.program = stand_in_agent(run, "exit 1");
  options.connect_limit = std::chrono::milliseconds(500);
  options.try_cgroup = false;
  service::SignInLeases leases;
  auto lease = leases.acquire(7);
  ASSERT_TRUE(lease.has_value());
  auto link = agent_launcher(options)->launch_agent(security::LoginSession{7, "7"}, std::move(*lease));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().stage, StartupStage::ConnectAgent);
  EXPECT_FALSE(link.error().win32.has_value());
  EXPECT_EQ(link.error().child_exit, std::optional<std::uint32_t>(1));
  EXPECT_FALSE(leases.held(7)) << "a failed launch frees the session";
  std::size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(run.service_folder)) {
    if (e.path().filename().string().rfind(kAgentPipePrefix, 0) == 0) ++left;
  }
  EXPECT_EQ(left, 0u) << "the private socket is removed";
}

TEST(AgentLaunchTest, AnotherProcessOnThePrivateSocketIsNotTheAgent) {
  ASSERT_EQ(::geteuid(), 0u) << "launching agents needs root (CI is root)";
  ServiceRun run;
  std::filesystem::create_directories(run.service_folder);
  LaunchOptions options;
  options.program = stand_in_agent(run, "exec sleep 60");
  options.connect_limit = std::chrono::seconds(20);
  options.try_cgroup = false;
  service::SignInLeases leases;
  auto lease = leases.acquire(7);
  ASSERT_TRUE(lease.has_value());
  auto launch = std::async(std::launch::async, [&] {
    return agent_launcher(options)->launch_agent(security::LoginSession{7, "7"}, std::move(*lease));
  });
  // This process, not the started agent, connects first.
  std::optional<PipeStream> impostor;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impostor && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : std::filesystem::directory_iterator(run.service_folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(kAgentPipePrefix, 0) != 0) continue;
      auto stream = open_pipe_client(name);
      if (stream) impostor = std::move(*stream);
    }
    if (!impostor) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(impostor.has_value());
  auto link = launch.get();
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().stage, StartupStage::VerifyAgent);
  EXPECT_FALSE(leases.held(7));
}

}  // namespace
}  // namespace telvo::windows_host::agent
