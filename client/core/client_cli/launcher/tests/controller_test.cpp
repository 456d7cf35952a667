#include "client_cli/launcher/controller.h"

#include "client_cli/launcher/client_log.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"
#include "support/fake_settings.h"
#include "support/session_fakes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace telvo::launcher {
namespace {

using std::chrono::seconds;
using testing_support::named;

Action access_config(std::string mode, std::string ids) {
  Action a = named("access_config");
  a.id = std::move(mode);
  a.notes = std::move(ids);
  return a;
}

// A controller on the fakes, its clock advanced by hand.
struct Loop {
  testing_support::ControllerFixture f;
  Controller c;

  Loop() {
    c.ctx = std::move(f.ctx);
    c.ctx.steady_now = [this] { return f.steady; };
    auto [tx, rx] = make_action_channel();
    c.sender = tx;
    c.receiver = std::move(rx);
    reset_timers(c, f.steady);
  }
  LauncherState state() { return snapshot_state(*c.ctx.local.state); }
  LauncherState& raw() { return c.ctx.local.state->state; }
  int count(std::string_view prefix) {
    return static_cast<int>(std::count_if(f.service.calls.begin(), f.service.calls.end(),
                                          [&](const std::string& s) { return s.starts_with(prefix); }));
  }
  void advance(seconds s) { f.steady += s; }
};

signaling::IncomingRequest request(std::string session, std::string source) {
  signaling::IncomingRequest r;
  r.session_id = std::move(session);
  r.source_id = *connections::parse_device_id(source);
  return r;
}

// A read error of the access settings at start: the restrictive stand-in is
// in force and shown as it is, nothing is saved over the stored settings,
// and 30 s later the stored settings are read again and take over.
TEST(ControllerTest, UnreadableAccessSettingsAtStartAreRetriedAndNeverSavedOver) {
  Loop l;
  testing_support::FakeSettings table;
  table.values = {{"access.mode", "accept_all"},
                  {"access.controller_ids", "111222333"},
                  {"permissions.disable_files", "true"}};
  table.failing_keys = {"access.mode"};
  l.c.ctx.local.settings = &table;
  load_access(l.c);
  controller_start(l.c, std::string("987654321"), std::nullopt, "", "", ReportingInputs{});

  auto s = l.state();
  EXPECT_EQ(s.status, kAccessUnreadable);
  EXPECT_EQ(s.access_mode, "ask");
  EXPECT_TRUE(s.access_ids.empty());
  EXPECT_FALSE(s.allow_input);  // the Controller could only watch
  EXPECT_FALSE(s.allow_clipboard);
  EXPECT_FALSE(s.allow_files);
  EXPECT_EQ(l.c.ctx.local.access, restrictive_access_config());

  for (Action a : {access_config("ask", "444555666"), named("recording_folder")}) {
    if (a.action == "recording_folder") a.notes = l.f.dir.path().string();
    execute_action(l.c.ctx, a);
    EXPECT_EQ(l.state().status, kAccessUnreadable) << a.action;
  }
  EXPECT_EQ(table.puts, 0);
  EXPECT_EQ(table.values.at("access.mode"), "accept_all");

  l.advance(seconds(29));
  periodic_pass(l.c);
  EXPECT_EQ(l.state().access_mode, "ask");
  table.failing_keys.clear();
  periodic_pass(l.c);
  EXPECT_EQ(l.state().access_mode, "ask") << "not before 30 s have passed";
  l.advance(seconds(1));
  periodic_pass(l.c);
  s = l.state();
  EXPECT_EQ(s.access_mode, "accept_all");
  EXPECT_EQ(s.access_ids, std::vector<std::string>{"111222333"});
  EXPECT_TRUE(s.allow_input);
  EXPECT_FALSE(s.allow_files);
  EXPECT_EQ(s.status, "Ready");
  EXPECT_EQ(l.c.ctx.local.access.mode, AccessMode::AcceptAll);

  execute_action(l.c.ctx, access_config("ask", "444555666"));
  EXPECT_EQ(table.puts, 1);
  EXPECT_EQ(table.values.at("access.controller_ids"), "444555666");
  EXPECT_EQ(l.state().access_mode, "ask");
}

TEST(ControllerTest, ReportPeriodDoublesUpToThirtyTwoMinutes) {
  const std::pair<std::uint32_t, int> cases[] = {{0, 60}, {1, 120}, {2, 240}, {3, 480}, {4, 960}, {5, 1920}, {9, 1920}};
  for (auto [failures, period] : cases) EXPECT_EQ(report_period(failures), seconds(period)) << failures;
}

TEST(ControllerTest, FirstPassRunsTheDueTasksAndThenWaitsForTheirPeriods) {
  Loop l;
  int invitations = 0, reports = 0;
  l.c.start_invitations = [&] { ++invitations; };
  l.c.start_report_upload = [&] { ++reports; };
  periodic_pass(l.c);
  EXPECT_EQ(l.count("check_update"), 1);
  EXPECT_EQ(l.count("register_device"), 1);
  EXPECT_EQ(l.count("pending_requests"), 1);
  EXPECT_EQ(l.count("query_presence"), 1);
  EXPECT_EQ(invitations, 1);
  EXPECT_EQ(reports, 0);  // about ten seconds after start
  auto s = l.state();
  EXPECT_EQ(s.identity, "987-654-321");
  EXPECT_EQ(s.api_status, "Ready");
  EXPECT_EQ(s.api_address, l.f.service.address);

  l.advance(seconds(1));
  periodic_pass(l.c);
  EXPECT_EQ(l.count("register_device"), 1);
  EXPECT_EQ(l.count("pending_requests"), 1);
  l.advance(seconds(1));
  periodic_pass(l.c);
  EXPECT_EQ(l.count("pending_requests"), 2);
  EXPECT_EQ(invitations, 1);  // one in flight
  l.advance(seconds(8));
  periodic_pass(l.c);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(l.count("check_update"), 1);
  l.advance(seconds(20));
  periodic_pass(l.c);
  EXPECT_EQ(l.count("check_update"), 2);
}

TEST(ControllerTest, NobodySignedInMakesNoOnlineCallButTheUpdateCheck) {
  Loop l;
  l.f.service.signed_in_flag = false;
  int started = 0;
  l.c.start_invitations = l.c.start_report_upload = [&] { ++started; };
  for (int i = 0; i < 70; ++i) {
    periodic_pass(l.c);
    l.advance(seconds(1));
  }
  EXPECT_EQ(l.count("check_update"), 3);
  EXPECT_EQ(l.f.service.calls.size(), 3u);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(l.state().api_status, "");
}

TEST(ControllerTest, ServiceStatusStreakCountsFromTheFirstFailure) {
  Loop l;
  using Reg = signaling::Result<connections::DeviceId>;
  const Reg refused = std::unexpected(signaling::Error("connection refused"));
  l.f.service.registrations = {refused, refused, refused, Reg(*connections::parse_device_id("987654321"))};
  periodic_pass(l.c);
  EXPECT_EQ(l.state().api_status, kReconnectingText);
  l.advance(seconds(15));
  periodic_pass(l.c);
  EXPECT_EQ(l.state().api_status, kReconnectingText);
  l.advance(seconds(14));
  periodic_pass(l.c);
  EXPECT_EQ(l.state().api_status, kReconnectingText);  // 29 s after the first failure
  l.advance(seconds(1));
  periodic_pass(l.c);  // registration is due again at 30 s: the third failure
  EXPECT_EQ(l.state().api_status, kUnavailableText);
  l.advance(seconds(15));
  periodic_pass(l.c);
  EXPECT_EQ(l.state().api_status, "Ready");
  EXPECT_EQ(l.count("register_device"), 4);
  std::ifstream log(client_log_path(l.f.dir.path()));
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST(ControllerTest, LoginExpiryClearsTheAccountAndEndsThePass) {
  Loop l;
  l.raw().authenticated = true;
  l.raw().account_name = "Ann";
  l.raw().account_email = "ann@example.com";
  l.c.ctx.host_input = l.f.ports.input();
  ASSERT_TRUE(record_pending(l.c.ctx.sessions, "s1", "111111111", 0));
  l.f.service.registrations = {std::unexpected(signaling::Error::login_expired())};
  EXPECT_FALSE(periodic_pass(l.c));  // the next pass follows at once
  auto s = l.state();
  EXPECT_FALSE(s.authenticated);
  EXPECT_EQ(s.last_account_name, "Ann");
  EXPECT_EQ(s.last_account_email, "ann@example.com");
  EXPECT_EQ(s.account_name, "");
  EXPECT_EQ(s.status, kLoginExpiredStatus);
  EXPECT_EQ(s.api_status, "Login required");
  EXPECT_EQ(l.c.ctx.host_input, nullptr);
  EXPECT_TRUE(l.c.ctx.sessions.empty());
  EXPECT_EQ(l.count("pending_requests"), 0);
  // The next pass, signed out, keeps the service status until a sign-in.
  l.f.service.signed_in_flag = false;
  EXPECT_TRUE(periodic_pass(l.c));
  EXPECT_EQ(l.state().api_status, "Login required");
  l.f.service.signed_in_flag = true;
  l.raw().authenticated = true;
  l.advance(seconds(15));
  l.f.service.registrations = {*connections::parse_device_id("987654321")};
  EXPECT_TRUE(periodic_pass(l.c));
  EXPECT_EQ(l.state().api_status, "Ready");
}

TEST(ControllerTest, RequiredUpdateClosesEveryWorkerAndGoesOffline) {
  Loop l;
  signaling::ClientUpdate u;
  u.required = true;
  l.f.service.updates = {u};
  l.c.ctx.host_input = l.f.ports.input();
  ASSERT_TRUE(record_pending(l.c.ctx.sessions, "s1", "111111111", 0));
  l.c.ctx.sessions["s1"].input = l.f.ports.input();
  l.c.ctx.accepted_request = AcceptedRequest{"in1", "pw"};
  periodic_pass(l.c);
  EXPECT_EQ(*l.f.ports.closed, 2);
  EXPECT_TRUE(l.c.ctx.sessions.empty());
  EXPECT_FALSE(l.c.ctx.accepted_request.has_value());
  EXPECT_TRUE(l.c.ctx.update_required);
  EXPECT_FALSE(l.c.ctx.local.online);
  EXPECT_EQ(l.count("register_device"), 0);
  EXPECT_EQ(l.state().api_status, "");
}

TEST(ControllerTest, AutomaticAcceptance) {
  struct Case {
    AccessMode mode;
    std::vector<std::string> ids;
    bool full;
    bool automatic;
    bool posted;
  } cases[] = {
      {AccessMode::AcceptAll, {}, false, true, true},
      {AccessMode::Ask, {"123456789"}, false, true, true},
      {AccessMode::Ask, {"123456780"}, false, false, false},
      {AccessMode::AcceptAll, {}, true, false, false},
  };
  for (const auto& c : cases) {
    Loop l;
    l.c.ctx.local.access.mode = c.mode;
    l.c.ctx.local.access.controller_ids = c.ids;
    l.f.service.requests = {{request("in1", "123456789"), request("in2", "222222222")}};
    if (c.full) {
      // The channel fills while the requests are fetched.
      l.f.service.on_pending = [&] {
        while (l.c.sender.try_send(named("refresh")) == common::TrySend::Ok) {
        }
      };
    }
    periodic_pass(l.c);
    auto s = l.state();
    if (c.posted) {
      // The posted acceptance is taken before the pass's next online call.
      ASSERT_EQ(l.f.ports.host_requests.size(), 1u);
      EXPECT_TRUE(s.hosting);
      ASSERT_TRUE(l.c.ctx.accepted_request.has_value());
      EXPECT_EQ(l.c.ctx.accepted_request->session_id, "in1");
    } else {
      EXPECT_TRUE(l.f.ports.host_requests.empty());
      ASSERT_TRUE(s.incoming.has_value());
      EXPECT_EQ(s.incoming->session_id, "in1");
      EXPECT_EQ(s.automatic_accept, c.automatic);
    }
  }
}

TEST(ControllerTest, RequestShownStaysWhileListedAndTheNextFollows) {
  Loop l;
  l.f.service.requests = {{request("in1", "123456789"), request("in2", "222222222")},
                          {request("in2", "222222222")}};
  periodic_pass(l.c);
  EXPECT_EQ(l.state().incoming->session_id, "in1");
  l.advance(seconds(2));
  periodic_pass(l.c);
  EXPECT_EQ(l.state().incoming->session_id, "in2");
  // While an outgoing session is open a vanished request is cleared and no
  // new one is shown.
  ASSERT_TRUE(record_pending(l.c.ctx.sessions, "s1", "111111111", 0));
  l.f.service.requests = {{request("in3", "333333333")}};
  l.advance(seconds(2));
  periodic_pass(l.c);
  EXPECT_FALSE(l.state().incoming.has_value());
}

TEST(ControllerTest, WaitingActionGoesBeforeTheNextPeriodicCall) {
  Loop l;
  l.raw().incoming = request("in1", "123456789");
  ASSERT_EQ(l.c.sender.try_send(named("reject")), common::TrySend::Ok);
  periodic_pass(l.c);
  ASSERT_GE(l.f.service.calls.size(), 2u);
  EXPECT_EQ(l.f.service.calls[0], "send_decision in1 no 0 []");
  EXPECT_EQ(l.f.service.calls[1], "check_update");
  EXPECT_EQ(l.state().status, "Connection rejected");
}

TEST(ControllerTest, IncomingWorkDoneCommentIsStoredOnItsRow) {
  Loop l;
  auto source = *connections::parse_device_id("123456789");
  auto begun = sqlite::begin_history(l.c.ctx.local.store, source, library::SessionDirection::Incoming, "Bob", "");
  ASSERT_TRUE(begun);
  const std::string history_id = begun->history.history_id;
  ASSERT_TRUE(sqlite::finalize_history(l.c.ctx.local.store, source, history_id, 5, library::HistoryStatus::Completed,
                                       "session_closed"));
  l.raw().history = {begun->history};
  l.c.ctx.comment_checks.push_back(CommentCheck{"123456789", history_id, "in1", l.f.steady});
  l.f.service.comments["in1"] = "  Fixed the printer  ";
  l.advance(seconds(2));
  periodic_pass(l.c);
  EXPECT_TRUE(l.c.ctx.comment_checks.empty());
  auto rows = sqlite::list_history(l.c.ctx.local.store, source);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].comment, "Fixed the printer");
  auto s = l.state();
  EXPECT_EQ(s.history[0].comment, "Fixed the printer");
  EXPECT_FALSE(s.history[0].comment_pending);
}

TEST(ControllerTest, CommentChecksWaitUpToTenMinutes) {
  Loop l;
  l.c.ctx.comment_checks.push_back(CommentCheck{"123456789", "h-missing", "in1", l.f.steady});
  l.c.ctx.comment_checks.push_back(CommentCheck{"123456789", "h-young", "in2", l.f.steady + seconds(100)});
  l.advance(seconds(598));
  periodic_pass(l.c);
  EXPECT_EQ(l.c.ctx.comment_checks.size(), 2u);
  l.advance(seconds(2));
  periodic_pass(l.c);
  ASSERT_EQ(l.c.ctx.comment_checks.size(), 1u);
  EXPECT_EQ(l.c.ctx.comment_checks[0].history_id, "h-young");
  // A comment for a row that does not exist is logged and kept, until the
  // check is 600 s old like one that never gets a comment.
  l.f.service.comments["in2"] = "done";
  l.advance(seconds(2));
  periodic_pass(l.c);
  EXPECT_EQ(l.c.ctx.comment_checks.size(), 1u);
  l.advance(seconds(96));  // 598 s since h-young was queued
  periodic_pass(l.c);
  EXPECT_EQ(l.c.ctx.comment_checks.size(), 1u);
  l.advance(seconds(2));
  periodic_pass(l.c);
  EXPECT_TRUE(l.c.ctx.comment_checks.empty());
}

// An action taken in the middle of a pass (here, before the registration
// call) that ends the sign-in holds for the rest of that pass: no online
// call follows it.
TEST(ControllerTest, AnActionThatSignsOutInTheMiddleOfAPassEndsItsOnlineCalls) {
  Loop l;
  l.c.timers.update = l.f.steady;  // no update check: the action waits for the registration
  l.raw().incoming = request("in1", "123456789");
  l.f.service.on_call = [&](const std::string& name) {
    if (name == "send_decision") l.f.service.signed_in_flag = false;
  };
  ASSERT_EQ(l.c.sender.try_send(named("reject")), common::TrySend::Ok);
  EXPECT_TRUE(periodic_pass(l.c));
  EXPECT_EQ(l.count("send_decision"), 1);
  EXPECT_EQ(l.count("register_device"), 0);
  EXPECT_EQ(l.count("pending_requests"), 0);
  EXPECT_EQ(l.count("query_presence"), 0);
}

TEST(ControllerTest, HostedSessionStatusShowsTheEstablishedConnection) {
  Loop l;
  l.c.ctx.hosted_session_id = "in1";
  signaling::ConnectionStatus st;
  st.session_id = "in1";
  st.state = "CONNECTION_ESTABLISHED";
  l.f.service.statuses = {st, st};
  l.advance(seconds(1));
  periodic_pass(l.c);
  EXPECT_EQ(l.state().status, "Connected / accessing");
  const auto revision = l.state().revision;
  l.advance(seconds(1));
  periodic_pass(l.c);
  EXPECT_EQ(l.count("connection_status"), 2);
  EXPECT_EQ(l.state().revision, revision);
}

TEST(ControllerTest, StartFillsTheStateOrShowsTheError) {
  Loop l;
  ASSERT_TRUE(sqlite::save_device(l.c.ctx.local.store, *connections::parse_device_id("123456789"), "Office", "",
                                  sqlite::SaveMode::Add));
  signaling::AccountUser user{"u1", "Ann", "ann@example.com", "otp"};
  controller_start(l.c, std::string("987654321"), user, "Old", "old@example.com", ReportingInputs{});
  auto s = l.state();
  EXPECT_EQ(s.status, "Ready");
  EXPECT_EQ(s.identity, "987-654-321");
  EXPECT_EQ(s.devices.size(), 1u);
  EXPECT_TRUE(s.authenticated);
  EXPECT_EQ(s.account_name, "Ann");
  EXPECT_EQ(s.last_account_name, "Old");
  EXPECT_EQ(s.revision, 1u);

  Loop broken;
  std::filesystem::create_directories(broken.f.dir.path() / "data" / "telvo.db");
  controller_start(broken.c, std::nullopt, std::nullopt, "", "", ReportingInputs{});
  auto b = broken.state();
  EXPECT_NE(b.status, "Ready");
  EXPECT_NE(b.status, kLoadingStatus);
  EXPECT_EQ(b.revision, 0u);
  EXPECT_EQ(b.identity, "");
}

}  // namespace
}  // namespace telvo::launcher
