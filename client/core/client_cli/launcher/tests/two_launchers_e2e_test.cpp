// Two launcher cores in one process, each with its own data folder, against
// the stateful service double with the relay on its origin: both sign in
// with a one-time code, one asks for the other's Remote ID, the other
// accepts by its access settings (or its user decides), the session runs
// between the built program's session worker and host worker (the Host on
// a private Xvfb) through the relay, and a Work Done comment written on the
// Controller's side is stored on the Host's row.
#include "client_cli/launcher/action.h"
#include "client_cli/launcher/controller.h"
#include "client_cli/launcher/launcher_start.h"
#include "client_cli/launcher/state.h"
#include "client_cli/launcher/tests/support/two_launchers.h"
#include "connections/signaling/account.h"
#include "connections/signaling/client.h"
#include "connections/store/history.h"
#include "connections/store/local_store.h"
#include "service/signaling_double/brokering_double.h"
#include "support/private_xvfb.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace telvo::launcher {
namespace {

using ::testing::IsEmpty;
using telvo::testing::BrokeringDouble;
using telvo::testing::ScopedEnv;
using two_launchers::Launcher;
using two_launchers::sign_in;

// A port that was free a moment ago, for the Host's listener (its access
// settings name a port; 0 is not one).
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Ann's launcher (the Controller) and Bob's (the Host) in `dir`, both
// signed in with the service and registered.
struct AnnAndBob {
  AnnAndBob(BrokeringDouble& service, const std::filesystem::path& dir)
      : controller(dir / "controller", TELVO_CLI_PATH),
        host(dir / "host", TELVO_CLI_PATH),
        controller_id(sign_in(controller, service, "Ann Example", "ann@example.com")),
        host_id(sign_in(host, service, "Bob Example", "bob@example.com")) {}

  Launcher controller;
  Launcher host;
  const std::string controller_id;
  const std::string host_id;
};

// A private display and the service double, with the launchers'
// environment pointing at them and direct offers off, so a session's only
// route is the relay. `headless_frames`: how many frames the Controller's
// headless session shows before it ends by itself (0: until disconnected).
struct RelayOnly {
  explicit RelayOnly(const char* headless_frames) : frames("TELVO_TEST_HEADLESS_FRAMES", headless_frames) {}

  telvo::testing::PrivateXvfb xvfb;
  BrokeringDouble service;
  ScopedEnv url{"TELVO_SIGNALING_URL", service.origin()};
  ScopedEnv trust{"SSL_CERT_FILE", service.ca_file().string()};
  ScopedEnv display{"DISPLAY", xvfb.display()};
  ScopedEnv frames;
  ScopedEnv direct{"TELVO_DIRECT_TCP", "false"};
  telvo::testing::TempDir dir;
};

std::vector<library::History> history_of(const std::filesystem::path& data_dir, const std::string& device) {
  auto id = connections::parse_device_id(device);
  if (!id) return {};
  auto rows = sqlite::list_history(sqlite::LocalStore::create(data_dir), *id);
  return rows ? std::move(*rows) : std::vector<library::History>{};
}

TEST(TwoLaunchersTest, RequestAcceptedByAccessSettingsRunsThroughTheRelayAndCarriesTheComment) {
  // The Controller's session is headless and ends by itself after a few
  // frames.
  RelayOnly world("20");
  ASSERT_FALSE(world.xvfb.display().empty());
  BrokeringDouble& service = world.service;
  AnnAndBob launchers(service, world.dir.path());
  auto& [controller, host, controller_id, host_id] = launchers;
  ASSERT_EQ(controller_id.size(), 9u);
  ASSERT_EQ(host_id.size(), 9u);
  ASSERT_NE(controller_id, host_id);

  // The Host's side accepts the Controller's ID without asking.
  Action access;
  access.action = "access_config";
  access.id = "ask";
  access.notes = controller_id;
  access.port = free_port();
  access.allow_input = true;
  host.post(access);
  ASSERT_TRUE(host.wait_for([&](const LauncherState& s) {
    return std::find(s.access_ids.begin(), s.access_ids.end(), controller_id) !=
           s.access_ids.end();
  })) << host.state().status;

  Action connect;
  connect.action = "connect";
  connect.id = host_id;
  controller.post(connect);

  // The outgoing session ends with its row waiting for a comment.
  ASSERT_TRUE(controller.wait_for([](const LauncherState& s) {
    return !s.pending.empty() && s.active_sessions.empty();
  })) << controller.state().status;
  const library::History outgoing = controller.state().pending.front();
  EXPECT_EQ(outgoing.device_id.text(), host_id);
  EXPECT_EQ(outgoing.direction, library::SessionDirection::Outgoing);
  EXPECT_EQ(outgoing.status, library::HistoryStatus::Completed) << outgoing.disconnect_reason;

  // The Host's session ends too, and the service saw it established.
  ASSERT_TRUE(host.wait_for([](const LauncherState& s) { return !s.hosting; }));
  ASSERT_TRUE(service.wait_for([](const BrokeringDouble& d) {
    auto sessions = d.sessions();
    return sessions.size() == 1 && sessions[0].state == "CONNECTION_DISCONNECTED";
  }));
  const auto session = service.sessions().front();
  EXPECT_EQ(session.source_id, controller_id);
  EXPECT_EQ(session.target_id, host_id);
  EXPECT_THAT(session.events, ::testing::Contains("source established"));

  // Frames went both ways through the relay.
  const auto relayed = service.relay().stats();
  EXPECT_FALSE(relayed.from_host.empty());
  EXPECT_FALSE(relayed.from_controller.empty());
  std::vector<std::string> roles;
  for (const auto& upgrade : relayed.upgrades) roles.push_back(upgrade.header("X-Session-Role"));
  EXPECT_THAT(roles, ::testing::UnorderedElementsAre("host", "controller"));

  // Both histories show the session.
  auto incoming = history_of(host.data_dir, controller_id);
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].direction, library::SessionDirection::Incoming);
  EXPECT_EQ(incoming[0].status, library::HistoryStatus::Completed);
  EXPECT_EQ(incoming[0].account_email, "ann@example.com");
  auto mine = history_of(controller.data_dir, host_id);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].history_id, outgoing.history_id);

  // The Work Done comment written on the Controller's side reaches the
  // Host's row.
  Action comment;
  comment.action = "comment";
  comment.id = host_id;
  comment.history_id = outgoing.history_id;
  comment.comment = "Printer driver updated";
  controller.post(comment);
  ASSERT_TRUE(service.wait_for([](const BrokeringDouble& d) {
    return d.sessions().front().source_comment == std::optional<std::string>("Printer driver updated");
  }));
  ASSERT_TRUE(host.wait_for([&](const LauncherState&) {
    auto rows = history_of(host.data_dir, controller_id);
    return rows.size() == 1 && rows[0].comment == "Printer driver updated";
  })) << host.state().status;
  EXPECT_EQ(history_of(controller.data_dir, host_id).front().comment, "Printer driver updated");
  EXPECT_TRUE(controller.wait_for([](const LauncherState& s) { return s.pending.empty(); }));

  // And each launcher's library shows the session with the comment.
  const auto shown = [](Launcher& launcher, const std::string& device, library::SessionDirection direction) {
    Action history;
    history.action = "history";
    history.id = device;
    launcher.post(history);
    return launcher.wait_for([&](const LauncherState& s) {
      return s.history.size() == 1 && s.history[0].device_id.text() == device &&
             s.history[0].direction == direction && s.history[0].comment == "Printer driver updated";
    });
  };
  EXPECT_TRUE(shown(host, controller_id, library::SessionDirection::Incoming)) << host.state().status;
  EXPECT_TRUE(shown(controller, host_id, library::SessionDirection::Outgoing)) << controller.state().status;

  // A second session between the same two runs like the first: nothing of
  // the first is left in the way.
  controller.post(connect);
  ASSERT_TRUE(controller.wait_for([&](const LauncherState& s) {
    return s.pending.size() == 1 && s.pending.front().history_id != outgoing.history_id && s.active_sessions.empty();
  })) << controller.state().status;
  EXPECT_EQ(controller.state().pending.front().status, library::HistoryStatus::Completed);
  ASSERT_TRUE(host.wait_for([&](const LauncherState& s) {
    return !s.hosting && history_of(host.data_dir, controller_id).size() == 2;
  })) << host.state().status;
  EXPECT_EQ(service.sessions().size(), 2u);

  EXPECT_THAT(service.mismatches(), IsEmpty());
}

TEST(TwoLaunchersTest, HostUserDeclinesThenAcceptsAndTheControllerDisconnects) {
  // Headless, without an end of its own: the session lasts until the
  // Controller's user disconnects.
  RelayOnly world("0");
  ASSERT_FALSE(world.xvfb.display().empty());
  BrokeringDouble& service = world.service;
  AnnAndBob launchers(service, world.dir.path());
  auto& [controller, host, controller_id, host_id] = launchers;
  ASSERT_EQ(host_id.size(), 9u);
  Action access;
  access.action = "access_config";
  access.id = "ask";
  access.port = free_port();
  host.post(access);
  ASSERT_TRUE(host.wait_for([&](const LauncherState& s) { return s.status == "Access settings saved"; }))
      << host.state().status;

  Action connect;
  connect.action = "connect";
  connect.id = host_id;

  // The Host's user sees who asks, and declines.
  controller.post(connect);
  ASSERT_TRUE(host.wait_for([](const LauncherState& s) { return s.incoming.has_value(); })) << host.state().status;
  auto asked = host.state();
  EXPECT_FALSE(asked.automatic_accept);
  EXPECT_EQ(asked.incoming->source_id.text(), controller_id);
  EXPECT_EQ(asked.incoming->source_name, "Ann Example");
  EXPECT_EQ(asked.incoming->source_email, "ann@example.com");
  Action reject;
  reject.action = "reject";
  reject.id = asked.incoming->session_id;
  host.post(reject);
  ASSERT_TRUE(controller.wait_for([](const LauncherState& s) {
    return s.status == "The remote user rejected the connection." && s.active_sessions.empty();
  })) << controller.state().status;
  EXPECT_TRUE(host.wait_for([](const LauncherState& s) { return !s.incoming; }));

  // Asked again, the user accepts.
  controller.post(connect);
  ASSERT_TRUE(host.wait_for([&](const LauncherState& s) {
    return s.incoming && s.incoming->session_id != reject.id;
  })) << host.state().status;
  Action accept;
  accept.action = "accept";
  accept.id = host.state().incoming->session_id;
  host.post(accept);

  // Both sides show the running session.
  ASSERT_TRUE(controller.wait_for([](const LauncherState& s) {
    return s.active_sessions.size() == 1 && s.active_sessions[0].status == "Connected";
  })) << controller.state().status;
  ASSERT_TRUE(host.wait_for([](const LauncherState& s) {
    return s.hosting && s.status == "Connected / accessing";
  })) << host.state().status;
  EXPECT_EQ(controller.state().active_sessions[0].session_id, accept.id);
  EXPECT_EQ(controller.state().active_sessions[0].device_id.text(), host_id);

  Action disconnect;
  disconnect.action = "disconnect_session";
  disconnect.session_id = accept.id;
  controller.post(disconnect);
  ASSERT_TRUE(controller.wait_for([](const LauncherState& s) {
    return !s.pending.empty() && s.active_sessions.empty();
  })) << controller.state().status;
  const library::History outgoing = controller.state().pending.front();
  EXPECT_EQ(outgoing.device_id.text(), host_id);
  ASSERT_TRUE(host.wait_for([](const LauncherState& s) { return !s.hosting; })) << host.state().status;

  ASSERT_TRUE(service.wait_for([&](const BrokeringDouble& d) {
    for (const auto& s : d.sessions()) {
      if (s.id == accept.id) return s.state == "CONNECTION_DISCONNECTED";
    }
    return false;
  }));
  auto rows = history_of(host.data_dir, controller_id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].direction, library::SessionDirection::Incoming);
  EXPECT_EQ(rows[0].status, library::HistoryStatus::Completed);
  EXPECT_FALSE(service.relay().stats().from_host.empty());
  EXPECT_THAT(service.mismatches(), IsEmpty());
}

TEST(TwoLaunchersTest, AServiceOnThisComputerOverHttpCarriesTheSessionOnTheHostsCertificate) {
  telvo::testing::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  BrokeringDouble::Options options;
  options.plain_http = true;
  BrokeringDouble service(options);
  ScopedEnv url("TELVO_SIGNALING_URL", service.origin());
  ScopedEnv display("DISPLAY", xvfb.display());
  ScopedEnv frames("TELVO_TEST_HEADLESS_FRAMES", "20");

  telvo::testing::TempDir dir;
  AnnAndBob launchers(service, dir.path());
  auto& [controller, host, controller_id, host_id] = launchers;
  ASSERT_EQ(host_id.size(), 9u);
  Action access;
  access.action = "access_config";
  access.id = "ask";
  access.notes = controller_id;
  access.port = free_port();
  host.post(access);
  ASSERT_TRUE(host.wait_for([&](const LauncherState& s) { return s.status == "Access settings saved"; }))
      << host.state().status;

  Action connect;
  connect.action = "connect";
  connect.id = host_id;
  controller.post(connect);
  ASSERT_TRUE(controller.wait_for([](const LauncherState& s) {
    return !s.pending.empty() && s.active_sessions.empty();
  })) << controller.state().status;
  const library::History outgoing = controller.state().pending.front();
  EXPECT_EQ(outgoing.status, library::HistoryStatus::Completed) << outgoing.disconnect_reason;
  ASSERT_TRUE(host.wait_for([](const LauncherState& s) { return !s.hosting; })) << host.state().status;
  auto incoming = history_of(host.data_dir, controller_id);
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].status, library::HistoryStatus::Completed);
  // No relay over plain HTTP: the Controller went straight to the Host.
  EXPECT_TRUE(service.relay().stats().upgrades.empty());
  EXPECT_THAT(service.mismatches(), IsEmpty());
}

TEST(TwoLaunchersTest, SignInRevokedFromAnotherDeviceEndsInLoginExpiry) {
  BrokeringDouble service;
  ScopedEnv url("TELVO_SIGNALING_URL", service.origin());
  ScopedEnv trust("SSL_CERT_FILE", service.ca_file().string());
  telvo::testing::TempDir dir;
  Launcher launcher(dir.path() / "desk", TELVO_CLI_PATH);
  ASSERT_EQ(sign_in(launcher, service, "Ann Example", "ann@example.com").size(), 9u);

  // The same account signs out everywhere from its laptop.
  auto laptop = signaling::open_client(dir.path() / "laptop");
  ASSERT_TRUE(laptop);
  ASSERT_TRUE(signaling::request_otp(*laptop, "Ann Example", "ann@example.com"));
  ASSERT_TRUE(signaling::verify_otp(*laptop, "ann@example.com", service.code_for("ann@example.com").value_or("")));
  ASSERT_TRUE(signaling::revoke_all_sessions(*laptop));

  // The next registration finds the sign-in gone.
  ASSERT_TRUE(launcher.wait_for([](const LauncherState& s) {
    return s.status == kLoginExpiredStatus && !s.authenticated;
  })) << launcher.state().status;
  auto s = launcher.state();
  EXPECT_EQ(s.api_status, "Login required");
  EXPECT_EQ(s.last_account_email, "ann@example.com");
  // Signed out on disk too: a client opened now has no sign-in.
  auto reopened = signaling::open_client(dir.path() / "desk");
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->auth_session.empty());
  EXPECT_THAT(service.mismatches(), IsEmpty());
}

}  // namespace
}  // namespace telvo::launcher
