// The built service asks libsystemd's own sd-login which login session each
// client works in. No login manager runs here: the test writes its files
// under /run/systemd (in a mount namespace of its own) and puts the client
// processes into session scopes of a cgroup private to the run, which is
// all sd-login reads. The client is a pipe-protocol program installed and
// enrolled as the Host, so the owner, program and digest checks pass and the
// session alone decides.
#include "support/child_process.h"
#include "support/test_support.h"
#include "windows_host/agent/tests/support/greeter_display.h"
#include "windows_host/security/tests/support/login_manager.h"
#include "windows_host/service/tests/support/installation.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace telvo::windows_host {
namespace {

using telvo::testing::LoggedProcess;
using testing::LoginSessionFiles;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SdLoginE2eTest, ServiceFindsTheSessionOfItsClientsThroughSdLogin) {
  ASSERT_EQ(::geteuid(), 0u) << "the service runs as root (CI is root)";
  testing::LoginManagerFiles logind;
  if (!logind.unavailable().empty()) TELVO_SKIP_OR_FAIL(logind.unavailable());

  testing::Installation inst(TELVO_HOST_PATH, TELVO_PROBE_PATH);
  // The sign-in screen: a root X server in no login session, as a display
  // manager's is.
  testing::GreeterDisplay greeter(inst.root.path());
  ASSERT_FALSE(greeter.display().empty());
  ASSERT_TRUE(greeter.fill(0, 0, 255));
  inst.enroll("root", greeter.display(), greeter.authority().string());
  LoggedProcess service({(inst.folder / "ovra_windows_host").string(), "service"}, (inst.root / "service.out").string(),
                        inst.environment());
  ASSERT_TRUE(telvo::testing::wait_until(
      [&] { return inst.log().find("event=service_started session=0") != std::string::npos; }))
      << service.output();
  const std::string host = (inst.folder / "telvo_cli").string();
  int runs = 0;
  auto client = [&](const std::vector<std::string>& argv) {
    LoggedProcess p(argv, (inst.root / ("client" + std::to_string(++runs) + ".out")).string(), inst.environment());
    EXPECT_NE(p.wait(), -1) << "the client did not end";
    return p.output();
  };

  struct Case {
    std::string name;
    // Writes the files of the case; the client's command line.
    std::function<std::vector<std::string>()> arrange;
    bool served;
  };
  const std::vector<Case> cases = {
      {"client_in_its_own_session",
       [&] {
         // A console login: no seat foreground, no display session to fall
         // back on; only the client's own scope names the session.
         auto console = testing::login_session("tty");
         console.seat.clear();
         console.user_display = false;
         const auto n = logind.add_session(console);
         return logind.run_in_session(n, {host, "1"});
       },
       true},
      {"client_outside_any_session_whose_user_is_in_the_seat_foreground",
       [&] {
         const auto n = logind.add_session(testing::login_session("x11"));
         logind.set_seat_active(n);
         return std::vector<std::string>{host, "1"};
       },
       true},
      {"client_whose_user_has_no_session",
       [&] {
         const auto other = logind.add_session(testing::login_session("x11", 1000, "bob"));
         logind.set_seat_active(other);
         return std::vector<std::string>{host, "1"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logind.clear();
    const auto argv = c.arrange();
    const std::size_t rejected = count_of(inst.log(), "event=local_client_rejected");
    const std::string out = client(argv);
    if (c.served) {
      EXPECT_EQ(out, "reply 1 2\n");
      EXPECT_EQ(count_of(inst.log(), "event=local_client_rejected"), rejected);
    } else {
      EXPECT_EQ(out.rfind("error ", 0), 0u) << out;
      EXPECT_TRUE(telvo::testing::wait_until(
          [&] { return count_of(inst.log(), "event=local_client_rejected session=0") > rejected; }))
          << inst.log();
    }
  }

  // The whole road: a Host in its graphical session starts the sign-in
  // agent and gets the sign-in screen's picture.
  logind.clear();
  const auto session = logind.add_session(testing::login_session("x11"));
  logind.set_seat_active(session);
  const std::string out = client(logind.run_in_session(session, {host, "2", "3"}));
  EXPECT_NE(out.find("reply 2 "), std::string::npos) << out << inst.log();
  EXPECT_NE(out.find("frame 640 480\n"), std::string::npos) << out << inst.log();
  EXPECT_NE(inst.log().find("event=sign_in_started session=" + session), std::string::npos) << inst.log();
}

}  // namespace
}  // namespace telvo::windows_host
