// The attachment to the sign-in display and the agent following it, inside
// the test process with display owners of the test's own: a greeter, a
// locked session's lock screen, the unlock.
#include "windows_host/agent/agent.h"
#include "windows_host/agent/desktop.h"
#include "windows_host/agent/launch.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "proto/session.pb.h"
#include "support/test_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
// Xlib's macros collide with gtest's names: after it.
#include <X11/keysym.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace telvo::windows_host::agent {
namespace {

class FakeOwners final : public DisplayOwners {
public:
  DesktopKind kind_of(const std::string&, const ServerCredentials&) override { return kind; }
  bool session_locked(const std::string&, const ServerCredentials&) override { return locked; }
  bool server_trusted(const ServerCredentials& server) override { return server.uid == trusted_uid; }
  std::atomic<DesktopKind> kind{DesktopKind::Winlogon};
  std::atomic<bool> locked{true};
  std::atomic<uid_t> trusted_uid{0};
};

// The attachment gives its thread namespaces of its own: never the test's
// main thread.
template <typename F>
auto on_own_thread(F f) {
  return std::async(std::launch::async, std::move(f)).get();
}

std::optional<StartupStage> stage_of(const PipeError& e) {
  if (!e.startup_report()) return std::nullopt;
  return e.startup_report()->stage;
}

class DesktopTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the agent runs as root (CI is root)";
    greeter_ = std::make_unique<testing::GreeterDisplay>(dir_.path());
    ASSERT_FALSE(greeter_->display().empty());
    enrollment_.owner_uid = 0;
    enrollment_.host_sha256 = std::string(64, 'a');
    enrollment_.sign_in_display = greeter_->display();
    enrollment_.sign_in_xauthority = greeter_->authority().string();
    if (const char* old = std::getenv("XAUTHORITY")) saved_authority_ = old;
    ::setenv(kSessionVariable, "7", 1);
  }
  void TearDown() override {
    ::unsetenv(kSessionVariable);
    if (saved_authority_) {
      ::setenv("XAUTHORITY", saved_authority_->c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
  }

  telvo::testing::TempDir dir_;
  std::unique_ptr<testing::GreeterDisplay> greeter_;
  security::Enrollment enrollment_;
  std::shared_ptr<FakeOwners> owners_ = std::make_shared<FakeOwners>();
  std::optional<std::string> saved_authority_;
};

TEST_F(DesktopTest, AttachmentTable) {
  struct Case {
    std::string name;
    DesktopKind kind;
    bool locked;
    bool greeter_running;
    std::optional<StartupStage> stage;  // nullopt: attached
  };
  const std::vector<Case> cases = {
      {"greeter", DesktopKind::Winlogon, false, true, std::nullopt},
      {"locked_session", DesktopKind::Default, true, true, std::nullopt},
      {"unlocked_session", DesktopKind::Default, false, true, StartupStage::InputDesktopDefault},
      {"other_display", DesktopKind::Other, true, true, StartupStage::InputDesktopOther},
      {"display_gone", DesktopKind::Winlogon, false, false, StartupStage::OpenInputDesktop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owners_->kind = c.kind;
    owners_->locked = c.locked;
    if (!c.greeter_running) greeter_->stop();
    auto guard = on_own_thread([&] { return attach_sign_in_desktop(enrollment_, owners_); });
    if (c.stage) {
      ASSERT_FALSE(guard.has_value());
      EXPECT_EQ(stage_of(guard.error()), c.stage);
    } else {
      ASSERT_TRUE(guard.has_value()) << guard.error().text();
      EXPECT_TRUE(guard->attached());
      EXPECT_TRUE(guard->current());
      EXPECT_EQ(guard->kind(), c.kind);
    }
  }
  ::setenv(kSessionVariable, "0", 1);
  auto no_session = on_own_thread([&] { return attach_sign_in_desktop(enrollment_, owners_); });
  ASSERT_FALSE(no_session.has_value());
  EXPECT_EQ(stage_of(no_session.error()), StartupStage::AgentIdentity);
}

TEST_F(DesktopTest, UnlockMakesTheLockScreenStaleAndItsReattachmentFails) {
  owners_->kind = DesktopKind::Default;
  auto guard = on_own_thread([&] { return attach_sign_in_desktop(enrollment_, owners_); });
  ASSERT_TRUE(guard.has_value()) << guard.error().text();
  EXPECT_TRUE(guard->current());
  owners_->locked = false;
  EXPECT_FALSE(guard->current());
  auto again = on_own_thread([&] { return guard->reattach(); });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(stage_of(again.error()), StartupStage::InputDesktopDefault);
  EXPECT_FALSE(guard->attached()) << "a failed re-attachment leaves the guard empty";
  guard->release();  // nothing to release
  EXPECT_FALSE(guard->attached());
}

std::string key(int state) {
  InputEvent e;
  e.mutable_key_event()->set_key_code(0x41);  // the A key
  e.mutable_key_event()->set_state(static_cast<std::uint32_t>(state));
  return e.SerializeAsString();
}

TEST_F(DesktopTest, AgentReleasesHeldKeysWhenTheDisplayChangesAndEndsAtTheUnlock) {
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "pd" / "OVRATelvoHost");
  ::setenv("TELVO_HOST_SERVICE_DIR", (dir_ / "run").c_str(), 1);
  ::setenv("ProgramData", (dir_ / "pd").c_str(), 1);
  telvo::testing::write_file(dir_ / "run" / "service.pid", std::to_string(::getpid()) + "\n");
  telvo::testing::write_file(dir_ / "pd" / "OVRATelvoHost" / "enrollment.json",
                             "{\"schema\":1,\"owner_uid\":0,\"host_sha256\":\"" + enrollment_.host_sha256 +
                                 "\",\"sign_in_display\":\"" + enrollment_.sign_in_display +
                                 "\",\"sign_in_xauthority\":\"" + enrollment_.sign_in_xauthority + "\"}");
  const std::string name = random_agent_pipe_name();
  const auto path = dir_ / "run" / name;
  PipeStream listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);

  owners_->kind = DesktopKind::Default;  // a locked session's lock screen
  auto result = std::async(std::launch::async, [&] { return run_agent(name, owners_); });
  pollfd p{listener.fd(), POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 10000), 0);
  PipeStream pipe(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  auto ask = [&](ServiceOperation kind, const std::string& body = {}) {
    return exchange_request(pipe, static_cast<std::uint8_t>(kind), body, std::chrono::seconds(10));
  };
  auto key_state_is = [&](bool down) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (greeter_->key_down(XK_a) == down) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  ASSERT_TRUE(ask(ServiceOperation::Frame).has_value());
  ASSERT_TRUE(ask(ServiceOperation::Input, key(1)).has_value());
  EXPECT_TRUE(key_state_is(true));
  // The lock screen gives way to the greeter on the same display.
  owners_->kind = DesktopKind::Winlogon;
  ASSERT_TRUE(ask(ServiceOperation::Frame).has_value());
  EXPECT_TRUE(key_state_is(false)) << "the held key is released when the display changes";
  EXPECT_NE(telvo::testing::read_file(dir_ / "pd" / "OVRATelvoHost" / "service.log")
                .find("event=agent_sign_in_desktop_followed session=7"),
            std::string::npos);
  // The user signs in: the display is a session's, unlocked.
  owners_->kind = DesktopKind::Default;
  owners_->locked = false;
  auto refused = ask(ServiceOperation::Frame);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(stage_of(refused.error()), StartupStage::InputDesktopDefault);
  auto ended = result.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(stage_of(ended.error()), StartupStage::InputDesktopDefault);
  ::unsetenv("TELVO_HOST_SERVICE_DIR");
  ::unsetenv("ProgramData");
}

}  // namespace
}  // namespace telvo::windows_host::agent
