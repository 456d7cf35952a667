// Whose screen the sign-in display is, as libsystemd's own sd-login tells
// it from a login manager's files (written by the test): a root X server in
// a user's login session is that user's desktop, not the sign-in screen; one
// in a greeter session or in none is the greeter's.
#include "support/test_support.h"
#include "windows_host/agent/desktop.h"
#include "windows_host/agent/launch.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "windows_host/security/tests/support/login_manager.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace telvo::windows_host::agent {
namespace {

using testing::LoginManagerFiles;

TEST(DisplayOwnersTest, RootServerInAUserSessionIsThatSessionsDesktop) {
  ASSERT_EQ(::geteuid(), 0u) << "the agent runs as root (CI is root)";
  LoginManagerFiles logind;
  if (!logind.unavailable().empty()) TELVO_SKIP_OR_FAIL(logind.unavailable());
  telvo::testing::ScopedEnv session(kSessionVariable, std::string("7"));

  struct Case {
    std::string name;
    // Who runs the server, and the class of the login session it runs in
    // (empty: none; the session's user is the server's, or Bob for root).
    uid_t server_uid;
    std::string session_class;
    // The attachment's refusal; nullopt: attached as the greeter's screen.
    std::optional<StartupStage> refused;
  };
  const std::vector<Case> cases = {
      // A console user's X server (startx through a setuid wrapper): run by
      // root, in the user's session, which does not name the display. Not
      // locked, so not even its lock screen.
      {"root_in_a_user_session", 0, "user", StartupStage::InputDesktopDefault},
      {"root_in_a_greeter_session", 0, "greeter", std::nullopt},
      {"root_in_no_session", 0, "", std::nullopt},
      // The display manager's own user: trusted for its greeter session's
      // process, found through the listening process itself.
      {"greeter_user_in_its_session", 65534, "greeter", std::nullopt},
      {"other_user_in_a_user_session", 65534, "user", StartupStage::OpenInputDesktop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logind.clear();
    telvo::testing::TempDir dir;
    testing::GreeterDisplay::Options options;
    options.uid = c.server_uid;
    if (!c.session_class.empty()) {
      auto files = c.server_uid == 0 ? testing::login_session("tty", 1000, "bob", c.session_class)
                                     : testing::login_session("x11", c.server_uid, "nobody", c.session_class);
      files.user_display = false;
      const auto n = logind.add_session(files);
      logind.set_seat_active(n);
      options.cgroup_procs = logind.session_procs(n);
    }
    testing::GreeterDisplay server(dir.path(), options);
    ASSERT_FALSE(server.display().empty());
    security::Enrollment enrollment;
    enrollment.host_sha256 = std::string(64, 'a');
    enrollment.sign_in_display = server.display();
    enrollment.sign_in_xauthority = server.authority().string();
    // The attachment takes namespaces of its own: a thread of its own.
    auto attached = std::async(std::launch::async, [&] {
                      return attach_sign_in_desktop(enrollment, logind_display_owners());
                    }).get();
    if (c.refused) {
      ASSERT_FALSE(attached.has_value());
      ASSERT_TRUE(attached.error().startup_report().has_value()) << attached.error().text();
      EXPECT_EQ(attached.error().startup_report()->stage, *c.refused);
    } else {
      ASSERT_TRUE(attached.has_value()) << attached.error().text();
      EXPECT_EQ(attached->kind(), DesktopKind::Winlogon);
    }
  }
}

}  // namespace
}  // namespace telvo::windows_host::agent
