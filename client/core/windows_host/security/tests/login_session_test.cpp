// The session a client works in, with logind answered by the test.
#include "windows_host/security/client_check.h"
#include "windows_host/security/login_session.h"
#include "windows_host/service/tests/support/service_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

namespace telvo::windows_host::security {
namespace {

struct Session {
  uid_t uid;
  bool active;
  std::string type;
};

class FakeLogind final : public LogindQueries {
public:
  std::optional<std::string> session_of_pid(pid_t pid) override {
    auto it = pids.find(pid);
    if (it == pids.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::pair<std::string, uid_t>> active_on_seat(const std::string& seat) override {
    if (seat != "seat0" || seat0.empty()) return std::nullopt;
    return std::pair{seat0, sessions.at(seat0).uid};
  }
  std::optional<std::string> display_session(uid_t uid) override {
    auto it = displays.find(uid);
    if (it == displays.end()) return std::nullopt;
    return it->second;
  }
  std::optional<uid_t> session_user(const std::string& s) override {
    auto it = sessions.find(s);
    if (it == sessions.end()) return std::nullopt;
    return it->second.uid;
  }
  bool active(const std::string& s) override { return sessions.contains(s) && sessions.at(s).active; }
  bool graphical(const std::string& s) override {
    return sessions.contains(s) && (sessions.at(s).type == "x11" || sessions.at(s).type == "wayland");
  }

  std::map<pid_t, std::string> pids;
  std::map<std::string, Session> sessions;
  std::string seat0;
  std::map<uid_t, std::string> displays;
};

constexpr uid_t kOwner = 1000;
constexpr pid_t kClient = 4321;

TEST(LoginSession, ProcessWithoutASessionBelongsToItsUsersActiveGraphicalSession) {
  struct Case {
    std::string name;
    std::function<void(FakeLogind&)> arrange;
    std::optional<std::uint32_t> session;  // nullopt: "Interactive host required"
  };
  const std::vector<Case> cases = {
      {"own_session", [](FakeLogind& l) {
         l.pids[kClient] = "4";
         l.sessions["4"] = {kOwner, false, "tty"};
       }, 4},
      {"active_on_seat0", [](FakeLogind& l) {
         l.sessions["c2"] = {kOwner, true, "x11"};
         l.seat0 = "c2";
       }, 2},
      {"display_session", [](FakeLogind& l) {
         l.sessions["7"] = {kOwner, true, "wayland"};
         l.displays[kOwner] = "7";
       }, 7},
      {"seat0_of_another_user_display_of_the_owner", [](FakeLogind& l) {
         l.sessions["3"] = {2000, true, "x11"};
         l.seat0 = "3";
         l.sessions["8"] = {kOwner, true, "x11"};
         l.displays[kOwner] = "8";
       }, 8},
      {"seat0_of_another_user_only", [](FakeLogind& l) {
         l.sessions["3"] = {2000, true, "x11"};
         l.seat0 = "3";
       }, std::nullopt},
      {"display_session_in_the_background", [](FakeLogind& l) {
         l.sessions["7"] = {kOwner, false, "x11"};
         l.displays[kOwner] = "7";
       }, std::nullopt},
      {"text_console_on_seat0", [](FakeLogind& l) {
         l.sessions["5"] = {kOwner, true, "tty"};
         l.seat0 = "5";
       }, std::nullopt},
      {"no_session_at_all", [](FakeLogind&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLogind logind;
    c.arrange(logind);
    auto found = find_login_session(logind, kClient, kOwner);
    if (c.session) {
      ASSERT_TRUE(found.has_value()) << found.error().text();
      EXPECT_EQ(found->id, *c.session);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().text(), "Interactive host required");
    }
  }
}

TEST(LoginSession, ServiceServesTheOwnersProgramOutsideASessionOnlyWhileTheOwnerHasADesktop) {
  ASSERT_EQ(::geteuid(), 0u) << "the service runs as root (CI is root)";
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "active desktop" : "no desktop");
    auto logind = std::make_shared<FakeLogind>();  // the test process has no session of its own
    if (desktop) {
      logind->sessions["c5"] = {::geteuid(), true, "x11"};
      logind->seat0 = "c5";
    }
    testing::ServiceRun run;
    run.config.policy.sessions = logind_sessions(logind);
    run.start();
    PipeStream client = testing::connect_service();
    auto status = exchange_request(client, static_cast<std::uint8_t>(ServiceOperation::Status), {});
    EXPECT_EQ(status.has_value(), desktop);
    if (desktop) {
      client.close();
      EXPECT_TRUE(run.wait_log("event=connection_closed session=5"));
    } else {
      EXPECT_TRUE(run.wait_log("event=local_client_rejected session=0"));
    }
  }
}

TEST(LoginSession, SessionNames) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"3", 3u}, {"c12", 12u}, {"0", std::nullopt}, {"", std::nullopt}, {"c", std::nullopt},
      {"3a", std::nullopt}, {"1234567890", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(session_number(name), number) << name;
}

}  // namespace
}  // namespace telvo::windows_host::security
