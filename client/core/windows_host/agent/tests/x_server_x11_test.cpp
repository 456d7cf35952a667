// Who answers on the sign-in display's number: the attachment sends nothing,
// the authority cookie least of all, to a server it has not checked, and
// never asks the abstract socket name that any user can bind.
#include "windows_host/agent/desktop.h"
#include "windows_host/agent/launch.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "support/test_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace telvo::windows_host::agent {
namespace {

class FakeOwners final : public DisplayOwners {
public:
  DesktopKind kind_of(const std::string&, const ServerCredentials&) override { return DesktopKind::Winlogon; }
  bool session_locked(const std::string&, const ServerCredentials&) override { return false; }
  bool server_trusted(const ServerCredentials& server) override { return server.uid == trusted_uid; }
  uid_t trusted_uid = 0;
};

// A listener standing in for a server on the display's socket: it accepts
// every connection, keeps the first bytes each one sends (nothing when the
// peer closes first) and closes it.
class Recorder {
public:
  // `abstract`: the name in the abstract namespace, else a socket file.
  Recorder(const std::string& name, bool abstract) : abstract_(abstract), name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t len = sizeof address;
    if (abstract) {
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
      std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), len) == 0 && ::listen(fd_, 8) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~Recorder() {
    stop();
    ::close(fd_);
    if (bound_ && !abstract_) ::unlink(name_.c_str());
  }
  bool bound() const { return bound_; }

  // Ends the listener after handling every connection already queued.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int connections() const { return connections_; }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

private:
  void serve() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const bool ready = ::poll(&p, 1, 20) > 0;
      if (!ready && stopping_) return;
      if (!ready) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      // Data or the peer's close, whichever comes: both are states.
      pollfd q{c, POLLIN, 0};
      ::poll(&q, 1, -1);
      char buffer[4096];
      const ssize_t n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(c);
    }
  }

  bool abstract_;
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

std::string socket_file(unsigned n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

// A display number nobody uses: no socket file, no lock file, and its
// abstract name free (then held by `abstract`).
unsigned free_display(std::unique_ptr<Recorder>& abstract) {
  for (unsigned n = 4000 + static_cast<unsigned>(::getpid() % 3000);; ++n) {
    if (std::filesystem::exists(socket_file(n)) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      continue;
    }
    abstract = std::make_unique<Recorder>(socket_file(n), true);
    if (abstract->bound()) return n;
  }
}

std::optional<StartupStage> stage_of(const PipeResult<SignInDesktopGuard>& r) {
  if (r || !r.error().startup_report()) return std::nullopt;
  return r.error().startup_report()->stage;
}

PipeResult<SignInDesktopGuard> attach_on_own_thread(const security::Enrollment& e, std::shared_ptr<DisplayOwners> o) {
  return std::async(std::launch::async, [&] { return attach_sign_in_desktop(e, o); }).get();
}

class XServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the agent runs as root (CI is root)";
    ::setenv(kSessionVariable, "7", 1);
    enrollment_.host_sha256 = std::string(64, 'a');
    enrollment_.sign_in_xauthority = (dir_ / "greeter.auth").string();
  }
  void TearDown() override { ::unsetenv(kSessionVariable); }

  telvo::testing::TempDir dir_;
  security::Enrollment enrollment_;
};

TEST_F(XServerTest, ListenersThatAreNotTheSignInServerReceiveNothing) {
  struct Case {
    std::string name;
    bool socket_file;
    uid_t file_owner;
    uid_t trusted_uid;  // whom the owners trust; the test's listeners run as root
    bool cookie_sent;
  };
  const std::vector<Case> cases = {
      {"abstract_name_only", false, 0, 0, false},
      {"listener_of_an_untrusted_user", true, 0, 4242, false},
      {"socket_owned_by_another_user", true, 65534, 0, false},
      // The control: a listener that passes the check gets the cookie.
      {"checked_listener", true, 0, 0, true},
  };
  const std::string cookie = "00112233445566778899aabbccddeeff";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Recorder> abstract;
    const unsigned n = free_display(abstract);
    enrollment_.sign_in_display = ":" + std::to_string(n);
    ASSERT_EQ(std::system(("xauth -q -f '" + enrollment_.sign_in_xauthority + "' add :" + std::to_string(n) + " . " +
                           cookie).c_str()),
              0);
    std::unique_ptr<Recorder> file;
    if (c.socket_file) {
      file = std::make_unique<Recorder>(socket_file(n), false);
      ASSERT_TRUE(file->bound());
      ASSERT_EQ(::chown(socket_file(n).c_str(), c.file_owner, static_cast<gid_t>(-1)), 0);
    }
    auto owners = std::make_shared<FakeOwners>();
    owners->trusted_uid = c.trusted_uid;
    auto guard = attach_on_own_thread(enrollment_, owners);
    // The control's listener closes at once: no attachment either way.
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(stage_of(guard), StartupStage::OpenInputDesktop);
    abstract->stop();
    EXPECT_EQ(abstract->connections(), 0) << "the abstract name is never asked";
    if (file) {
      file->stop();
      std::string binary_cookie;
      for (std::size_t i = 0; i < cookie.size(); i += 2) {
        binary_cookie.push_back(static_cast<char>(std::stoi(cookie.substr(i, 2), nullptr, 16)));
      }
      const bool got_cookie = file->received().find(binary_cookie) != std::string::npos;
      EXPECT_EQ(got_cookie, c.cookie_sent);
      if (!c.cookie_sent) {
        EXPECT_EQ(file->received(), "") << "not a byte before the check";
      }
    }
  }
}

TEST_F(XServerTest, XvfbOfAnotherUserIsRefused) {
  testing::GreeterDisplay::Options options;
  options.uid = 65534;
  testing::GreeterDisplay other(dir_.path(), options);
  ASSERT_FALSE(other.display().empty()) << "Xvfb did not start as another user";
  enrollment_.sign_in_display = other.display();
  auto guard = attach_on_own_thread(enrollment_, logind_display_owners());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(stage_of(guard), StartupStage::OpenInputDesktop);
}

TEST_F(XServerTest, DisplayRunByRootIsAttachedWithoutAskingTheAbstractName) {
  // The abstract name is left to whoever binds it: the test's listener.
  std::unique_ptr<Recorder> squatter;
  const unsigned n = free_display(squatter);
  testing::GreeterDisplay::Options options;
  options.abstract_socket = false;
  options.display = ":" + std::to_string(n);
  testing::GreeterDisplay greeter(dir_.path(), options);
  ASSERT_EQ(greeter.display(), options.display);
  enrollment_.sign_in_display = greeter.display();
  enrollment_.sign_in_xauthority = greeter.authority().string();
  auto guard = attach_on_own_thread(enrollment_, logind_display_owners());
  ASSERT_TRUE(guard.has_value()) << guard.error().text();
  EXPECT_TRUE(guard->current());
  EXPECT_EQ(guard->kind(), DesktopKind::Winlogon) << "no login session claims the display";
  squatter->stop();
  EXPECT_EQ(squatter->connections(), 0);
}

TEST(DisplayNumber, OnlyLocalDisplayNames) {
  const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
      {":0", 0u}, {":87", 87u}, {":87.0", 87u}, {":5.12", 5u}, {"", std::nullopt}, {"87", std::nullopt},
      {":", std::nullopt}, {":x", std::nullopt}, {":1.", std::nullopt}, {"host:1", std::nullopt},
      {":1234567890", std::nullopt}, {":1/2", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(display_number(name), number) << name;
}

}  // namespace
}  // namespace telvo::windows_host::agent
