// The sign-in agent program against a greeter display of its own, with the
// test standing in for the service on the agent's private socket.
#include "windows_host/agent/agent.h"
#include "windows_host/agent/launch.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "proto/session.pb.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace telvo::windows_host::agent {
namespace {

using telvo::testing::ChildOptions;
using telvo::testing::ChildProcess;
using telvo::testing::TempDir;
using testing::GreeterDisplay;

std::uint8_t k(ServiceOperation o) { return static_cast<std::uint8_t>(o); }

std::string move_to(float x, float y) {
  InputEvent e;
  e.mutable_mouse_move_event()->set_x(x);
  e.mutable_mouse_move_event()->set_y(y);
  return e.SerializeAsString();
}

std::string unsupported_key() {
  InputEvent e;
  e.mutable_key_event()->set_key_code(0xFFFF);
  e.mutable_key_event()->set_code_type(1);  // a HID usage no keyboard has
  e.mutable_key_event()->set_state(1);
  return e.SerializeAsString();
}

std::optional<StartupStage> failure_stage(const PipeResult<std::string>& r) {
  if (r || !r.error().startup_report()) return std::nullopt;
  return r.error().startup_report()->stage;
}

// The test plays the service: the service folder and its service.pid, the
// data folder with the enrollment, and the agent's private socket.
class AgentTest : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the agent runs as root (CI is root)";
    greeter_ = std::make_unique<GreeterDisplay>(dir_.path());
    ASSERT_FALSE(greeter_->display().empty()) << "the greeter's Xvfb did not start";
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::create_directories(dir_ / "pd" / "OVRATelvoHost");
    ::setenv("TELVO_HOST_SERVICE_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("ProgramData", (dir_ / "pd").c_str(), 1);
    telvo::testing::write_file(dir_ / "run" / "service.pid", std::to_string(::getpid()) + "\n");
    enroll(greeter_->display(), greeter_->authority().string());
  }
  void TearDown() override {
    ::unsetenv("TELVO_HOST_SERVICE_DIR");
    ::unsetenv("ProgramData");
  }

  void enroll(const std::string& display, const std::string& authority) {
    telvo::testing::write_file(dir_ / "pd" / "OVRATelvoHost" / "enrollment.json",
                               "{\"schema\":1,\"owner_uid\":0,\"host_sha256\":\"" + std::string(64, 'a') +
                                   "\",\"sign_in_display\":\"" + display + "\",\"sign_in_xauthority\":\"" +
                                   authority + "\"}");
  }

  // Starts the agent and accepts its connection.
  void start_agent() {
    const std::string name = random_agent_pipe_name();
    const auto path = dir_ / "run" / name;
    listener_ = PipeStream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    ASSERT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_.fd(), 1), 0);
    ChildOptions options;
    options.stdout_path = (dir_ / "agent.out").string();
    options.stderr_to_stdout = true;
    options.null_stdin = true;
    options.environment = {std::string(kSessionVariable) + "=7"};
    agent_.emplace(std::vector<std::string>{TELVO_HOST_PATH, "agent", "--pipe", name}, options);
    pollfd p{listener_.fd(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0) << "the agent did not connect";
    int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    pipe_ = PipeStream(fd);
  }

  PipeResult<std::string> ask(ServiceOperation kind, const std::string& body = {}) {
    return exchange_request(pipe_, k(kind), body, std::chrono::seconds(10));
  }

  std::string log() const { return telvo::testing::read_file(dir_ / "pd" / "OVRATelvoHost" / "service.log"); }

  bool pointer_at(int x, int y) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int px = -1, py = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      if (greeter_->pointer(px, py) && std::abs(px - x) <= 1 && std::abs(py - y) <= 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "pointer at " << px << "," << py << ", expected " << x << "," << y;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<GreeterDisplay> greeter_;
  std::unique_ptr<GreeterDisplay> other_;  // a display of another user
  PipeStream listener_;
  PipeStream pipe_;
  std::optional<ChildProcess> agent_;
};

TEST_F(AgentTest, FramesAndInputOfTheGreeterDisplayThenReleaseEndsWithSuccess) {
  ASSERT_TRUE(greeter_->fill(255, 0, 0));
  start_agent();
  ASSERT_EQ(*ask(ServiceOperation::Status), "");
  int x0 = 0, y0 = 0;
  ASSERT_TRUE(greeter_->pointer(x0, y0));
  // Before the first frame input is acknowledged and not injected.
  ASSERT_EQ(*ask(ServiceOperation::Input, move_to(0.1f, 0.1f)), "");
  auto frame = ask(ServiceOperation::Frame);
  ASSERT_TRUE(frame.has_value()) << frame.error().text();
  ASSERT_EQ(frame->size(), 8u + 640 * 480 * 4);
  EXPECT_EQ(frame->substr(0, 8), std::string("\x80\x02\x00\x00\xe0\x01\x00\x00", 8));
  EXPECT_EQ(frame->substr(8, 4), std::string("\xff\x00\x00\xff", 4)) << "red, alpha 255";
  EXPECT_EQ(frame->substr(frame->size() - 4), std::string("\xff\x00\x00\xff", 4));
  int x1 = 0, y1 = 0;
  ASSERT_TRUE(greeter_->pointer(x1, y1));
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
  ASSERT_EQ(*ask(ServiceOperation::Input, move_to(0.25f, 0.5f)), "");
  EXPECT_TRUE(pointer_at(160, 240));
  ASSERT_EQ(*ask(ServiceOperation::Status), "") << "a handshake in the loop is answered";
  ASSERT_EQ(*ask(ServiceOperation::StopSignIn), "");
  EXPECT_EQ(agent_->wait(), 0);
  const std::string log = this->log();
  EXPECT_NE(log.find("event=agent_first_frame_captured width=640 height=480 session=7"), std::string::npos) << log;
  EXPECT_NE(log.find("event=agent_first_frame_sent session=7"), std::string::npos);
  EXPECT_EQ(log.find("agent_exit"), std::string::npos);
}

TEST_F(AgentTest, RejectedInputKeepsTheAgentRefusedKindsEndIt) {
  start_agent();
  ASSERT_TRUE(ask(ServiceOperation::Frame).has_value());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(failure_stage(ask(ServiceOperation::Input, unsupported_key())), StartupStage::AgentInputInvalid);
  }
  EXPECT_TRUE(ask(ServiceOperation::Frame).has_value()) << "the agent keeps serving";
  EXPECT_EQ(failure_stage(ask(ServiceOperation::SecureAttention)), StartupStage::AgentRequest);
  EXPECT_EQ(agent_->wait(), 1);
  const std::string log = this->log();
  const std::string rejected = "event=agent_input_rejected stage=sign_in_input_unsupported win32=none session=7";
  auto at = log.find(rejected);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(rejected, at + 1), std::string::npos) << "logged once";
  EXPECT_NE(log.find("event=agent_exit stage=agent_validate_request win32=none child_exit=none session=7"),
            std::string::npos)
      << log;
}

TEST_F(AgentTest, SignInScreensOfSixteenMillionPixelsOrMoreAreRefusedAtCapture) {
  struct Case {
    std::string screen;
    bool served;
  };
  // 4096 x 4095 = 16,773,120 pixels; 4096 x 4096 = 16,777,216.
  const std::vector<Case> cases = {{"4096x4095x24", true}, {"4096x4096x24", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const auto folder = dir_ / c.screen;
    std::filesystem::create_directories(folder);
    GreeterDisplay::Options options;
    options.screen = c.screen;
    GreeterDisplay big(folder, options);
    ASSERT_FALSE(big.display().empty());
    enroll(big.display(), big.authority().string());
    start_agent();
    ASSERT_TRUE(ask(ServiceOperation::Status).has_value()) << "the set-up does not capture";
    auto frame = ask(ServiceOperation::Frame);
    if (c.served) {
      ASSERT_TRUE(frame.has_value()) << frame.error().text();
      EXPECT_EQ(frame->size(), 8u + 4096u * 4095u * 4u);
      ASSERT_TRUE(ask(ServiceOperation::StopSignIn).has_value());
      EXPECT_EQ(agent_->wait(), 0);
    } else {
      EXPECT_EQ(failure_stage(frame), StartupStage::AgentFrame);
      EXPECT_EQ(agent_->wait(), 1);
      EXPECT_NE(log().find("event=agent_exit stage=capture_sign_in_frame win32=none"), std::string::npos) << log();
    }
  }
}

TEST_F(AgentTest, SetUpFailureIsAnsweredOnTheHandshake) {
  struct Case {
    std::string name;
    std::function<void(AgentTest&)> arrange;
    ServiceOperation first;
    std::optional<StartupStage> stage;  // nullopt: no answer at all
  };
  const std::vector<Case> cases = {
      {"greeter_gone", [](AgentTest& t) { t.greeter_->stop(); }, ServiceOperation::Status,
       StartupStage::OpenInputDesktop},
      {"without_its_authority",
       [](AgentTest& t) { t.enroll(t.greeter_->display(), (t.dir_ / "no-such-authority").string()); },
       ServiceOperation::Status, StartupStage::OpenInputDesktop},
      {"server_of_another_user",
       [](AgentTest& t) {
         GreeterDisplay::Options options;
         options.uid = 65534;
         std::filesystem::create_directories(t.dir_ / "other");
         t.other_ = std::make_unique<GreeterDisplay>(t.dir_ / "other", options);
         ASSERT_FALSE(t.other_->display().empty());
         t.enroll(t.other_->display(), t.greeter_->authority().string());
       },
       ServiceOperation::Status, StartupStage::OpenInputDesktop},
      {"first_request_not_a_handshake", [](AgentTest& t) { t.greeter_->stop(); }, ServiceOperation::Frame,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    start_agent();
    auto reply = ask(c.first);
    EXPECT_EQ(agent_->wait(), 1);
    if (c.stage) {
      EXPECT_EQ(failure_stage(reply), c.stage);
      EXPECT_NE(log().find("event=agent_exit stage=open_input_desktop win32=none child_exit=none session=7"),
                std::string::npos)
          << log();
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_FALSE(reply.error().startup_report().has_value()) << "no answer";
    }
    agent_.reset();
    std::filesystem::remove(dir_ / "pd" / "OVRATelvoHost" / "service.log");
  }
}

TEST_F(AgentTest, RestartedGreeterIsFollowed) {
  ASSERT_TRUE(greeter_->fill(255, 0, 0));
  start_agent();
  auto red = ask(ServiceOperation::Frame);
  ASSERT_TRUE(red.has_value()) << red.error().text();
  ASSERT_TRUE(greeter_->restart());
  ASSERT_TRUE(greeter_->fill(0, 255, 0));
  auto green = ask(ServiceOperation::Frame);
  ASSERT_TRUE(green.has_value()) << green.error().text();
  EXPECT_EQ(green->substr(8, 4), std::string("\x00\xff\x00\xff", 4));
  EXPECT_NE(log().find("event=agent_sign_in_desktop_followed session=7"), std::string::npos) << log();
  // Input after the new display's first frame reaches it.
  ASSERT_EQ(*ask(ServiceOperation::Input, move_to(0.5f, 0.25f)), "");
  EXPECT_TRUE(pointer_at(320, 120));
  ASSERT_EQ(*ask(ServiceOperation::StopSignIn), "");
  EXPECT_EQ(agent_->wait(), 0);
}

TEST_F(AgentTest, EndsAfterSixSecondsWithoutARequest) {
  start_agent();
  ASSERT_EQ(*ask(ServiceOperation::Status), "");
  EXPECT_EQ(agent_->wait(std::chrono::seconds(20)), 1);
  EXPECT_NE(log().find("event=agent_exit stage=agent_receive_request win32=none child_exit=none session=7"),
            std::string::npos)
      << log();
}

TEST_F(AgentTest, InvalidEndpointIsRefusedBeforeAnythingElse) {
  ChildOptions options;
  options.stdout_path = (dir_ / "agent.out").string();
  options.stderr_to_stdout = true;
  ChildProcess agent({TELVO_HOST_PATH, "agent", "--pipe", "OVRATelvoAgent." + std::string(31, 'a')}, options);
  EXPECT_EQ(agent.wait(), 1);
  EXPECT_EQ(telvo::testing::read_file(dir_ / "agent.out"), "Error: Invalid agent endpoint\n");
  EXPECT_NE(log().find("event=agent_exit stage=unknown win32=none child_exit=none session=0"), std::string::npos);
}

}  // namespace
}  // namespace telvo::windows_host::agent
