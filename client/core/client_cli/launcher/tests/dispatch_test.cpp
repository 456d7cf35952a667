#include "client_cli/launcher/dispatch.h"

#include "connections/records/timestamp.h"
#include "connections/store/history.h"
#include "connections/store/saved_devices.h"
#include "support/session_fakes.h"

#include <gtest/gtest.h>

namespace telvo::launcher {
namespace {

using testing_support::ControllerFixture;
using testing_support::named;

Action with(std::string name, std::string id, std::string session_id = "", std::string comment = "") {
  Action a = named(std::move(name));
  a.id = std::move(id);
  a.session_id = std::move(session_id);
  a.comment = std::move(comment);
  return a;
}

std::string status_json(std::string session_id, std::string state) {
  signaling::ConnectionStatus s;
  s.session_id = std::move(session_id);
  s.state = std::move(state);
  std::string out;
  write_connection_status(out, s);
  return out;
}

TEST(DispatchTest, UpdateGateLetsOnlyItsNamesThrough) {
  struct Case {
    const char* name;
    bool passes;
  } cases[] = {
      {"logout", true},          {"logout_all", true},          {"open_update", true},
      {"host_stopped", true},    {"disconnect_session", true},  {"broadcast_finished", true},
      {"presentation_finished", true}, {"watch_finished", true}, {"connect", false},
      {"accept", false},         {"refresh", false},            {"save", false},
      {"start_broadcast", false}, {"presentation_event", false}, {"watch_event", false},
  };
  for (const auto& c : cases) {
    ControllerFixture f;
    f.ctx.update_required = true;
    f.ctx.local.online = false;
    const auto before = f.state();
    auto r = dispatch_action(named(c.name), f.ctx);
    if (c.passes) {
      EXPECT_TRUE(r || r.error().message() != kUpdateRequiredText) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), kUpdateRequiredText) << c.name;
      EXPECT_EQ(f.state(), before) << c.name << " changed the state behind the gate";
      EXPECT_TRUE(f.service.calls.empty() && f.ports.calls.empty()) << c.name;
    }
  }
}

TEST(DispatchTest, DisconnectPassesTheGateThenNeedsSignIn) {
  ControllerFixture f;
  f.ctx.update_required = true;
  f.ctx.local.online = false;
  auto r = dispatch_action(named("disconnect_session"), f.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Sign in to manage remote sessions");
}

TEST(DispatchTest, PresentationChildEndReleasesItsStateWhileAnUpdateIsRequired) {
  ControllerFixture f;
  f.ctx.update_required = true;
  f.raw().watching = AttendeeView{};
  auto r = dispatch_action(named("watch_finished"), f.ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(f.state().watching.has_value());
}

TEST(DispatchTest, NamesMatchExactly) {
  for (const char* name : {"Connect", "connect ", " connect", "", "choose_recording_folder", "view_recordings",
                           "host"}) {
    ControllerFixture f;
    auto r = dispatch_action(named(name), f.ctx);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), kUnknownActionText) << name;
  }
}

TEST(DispatchTest, RefreshReloadsDevicesAndRaisesRevision) {
  ControllerFixture f;
  auto id = connections::parse_device_id("123456789");
  ASSERT_TRUE(sqlite::save_device(f.ctx.local.store, *id, "Office", "", sqlite::SaveMode::Add));
  const auto before = f.state().revision;
  ASSERT_TRUE(dispatch_action(named("refresh"), f.ctx));
  auto s = f.state();
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].display_name, "Office");
  EXPECT_FALSE(s.last_connection.empty());
  EXPECT_EQ(s.revision, before + 1);
}

TEST(DispatchTest, FailedActionShowsItsMessageAndRebuildsSessions) {
  ControllerFixture f;
  f.ctx.local.online = false;
  execute_action(f.ctx, with("connect", "123456789"));
  auto s = f.state();
  EXPECT_EQ(s.status, action_error_message("connect", "Sign in to start a remote connection"));
  EXPECT_EQ(s.revision, 2u);  // the session list, then the failure
}

TEST(OutgoingTest, FourSessionsThenTheLimitAndTheSameIdCheck) {
  ControllerFixture f;
  const char* ids[] = {"111111111", "222222222", "333333333", "444444444"};
  for (const char* id : ids) {
    auto r = dispatch_action(with("connect", id), f.ctx);
    ASSERT_TRUE(r) << id << ": " << r.error().message();
  }
  EXPECT_EQ(f.ctx.sessions.size(), 4u);
  for (const auto& [sid, entry] : f.ctx.sessions) EXPECT_EQ(entry.status, "Waiting for approval");
  auto fifth = dispatch_action(with("connect", "555555555"), f.ctx);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message(), "The four-session limit has been reached; disconnect one session first");
  // The same Remote ID is refused first, even at the limit.
  auto again = dispatch_action(with("connect", "222-222-222"), f.ctx);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "A session to this Remote ID is already open or pending");
  EXPECT_EQ(f.state().connect_attempt, 6u);
  EXPECT_EQ(std::count_if(f.service.calls.begin(), f.service.calls.end(),
                          [](const std::string& c) { return c.starts_with("request_connection"); }),
            4);

  execute_action(f.ctx, named("refresh"));
  auto s = f.state();
  EXPECT_TRUE(s.busy);
  ASSERT_EQ(s.active_sessions.size(), 4u);
  EXPECT_EQ(s.active_sessions[0].device_id.text(), "111111111");
}

TEST(OutgoingTest, ConnectRefusals) {
  struct Case {
    const char* id;
    bool online;
    bool hosting;
    const char* error;
    std::uint64_t attempts;
  } cases[] = {
      {"123456789", false, false, "Sign in to start a remote connection", 0},
      {"7ZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-Z*", true, false, "Please enter a valid 9-digit Remote ID.", 1},
      {"123456789", true, true, "Stop the incoming host session before connecting", 1},
      {"987-654-321", true, false, "Cannot connect to this computer's own Remote ID", 1},
  };
  for (const auto& c : cases) {
    ControllerFixture f;
    f.ctx.local.online = c.online;
    f.service.own_id = "987654321";
    if (c.hosting) f.ctx.host_input = f.ports.input();
    auto r = dispatch_action(with("connect", c.id), f.ctx);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(f.state().connect_attempt, c.attempts) << c.error;
    EXPECT_TRUE(f.ctx.sessions.empty());
    EXPECT_TRUE(f.service.calls.empty()) << c.error;
  }
}

TEST(OutgoingTest, ConnectRecordsPendingAndStartsThePoll) {
  ControllerFixture f;
  ASSERT_TRUE(dispatch_action(with("connect", "123 456 789"), f.ctx));
  ASSERT_EQ(f.ctx.sessions.count("s1"), 1u);
  EXPECT_EQ(f.ctx.sessions["s1"].device_id, "123456789");
  EXPECT_EQ(f.ctx.sessions["s1"].requested_at, f.unix);
  EXPECT_EQ(f.ports.calls, std::vector<std::string>{"poll_outgoing_request s1 123456789"});
  EXPECT_EQ(f.state().status, "Waiting for acceptance…");
}

TEST(OutgoingTest, AnsweredRequestStates) {
  struct Case {
    const char* state;
    const char* status;
  } cases[] = {
      {"TIMEOUT", "The connection could not be established. Please try again."},
      {"REJECTED", "The remote user rejected the connection."},
      {"OFFLINE", "The remote device is currently unavailable."},
  };
  for (const auto& c : cases) {
    ControllerFixture f;
    ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
    auto r = dispatch_action(with("connection_status", "123456789", "s1", status_json("s1", c.state)), f.ctx);
    ASSERT_TRUE(r) << c.state;
    EXPECT_TRUE(f.ctx.sessions.empty()) << c.state;
    EXPECT_EQ(f.state().status, c.status);
  }
}

TEST(OutgoingTest, MismatchedStatusEndsTheSession) {
  ControllerFixture f;
  ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
  ASSERT_TRUE(dispatch_action(with("connect", "222222222"), f.ctx));
  // A reply for s2 posted under s1's name.
  execute_action(f.ctx, with("connection_status", "123456789", "s1", status_json("s2", "CONNECTION_ACCEPTED")));
  EXPECT_FALSE(f.ctx.sessions.contains("s1"));
  EXPECT_TRUE(f.ctx.sessions.contains("s2"));
  EXPECT_EQ(f.state().status, action_error_message("connection_status", "Mismatched signaling session response"));
}

TEST(OutgoingTest, AcceptedSessionRunsAndFinishedLeavesAPendingRow) {
  ControllerFixture f;
  f.raw().account_name = "Ann";
  f.raw().account_email = "ann@example.com";
  ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
  auto accepted = status_json("s1", "CONNECTION_ACCEPTED");
  ASSERT_TRUE(dispatch_action(with("connection_status", "123456789", "s1", accepted), f.ctx));
  EXPECT_EQ(f.ctx.sessions["s1"].status, "Connecting");
  EXPECT_NE(f.ctx.sessions["s1"].input, nullptr);
  EXPECT_EQ(f.state().status, "Opening the selected remote session…");
  // A repeated report is ignored and does not refresh.
  const auto revision = f.state().revision;
  ASSERT_TRUE(dispatch_action(with("connection_status", "123456789", "s1", accepted), f.ctx));
  EXPECT_EQ(f.state().revision, revision);
  EXPECT_EQ(std::count(f.ports.calls.begin(), f.ports.calls.end(), "spawn_session_worker 123456789 s1 Ann|ann@example.com"),
            1);

  ASSERT_TRUE(dispatch_action(with("connected", "", "s1"), f.ctx));
  EXPECT_EQ(f.ctx.sessions["s1"].status, "Connected");

  auto id = connections::parse_device_id("123456789");
  auto begun = sqlite::begin_history(f.ctx.local.store, *id, library::SessionDirection::Outgoing, "Ann", "ann@example.com");
  ASSERT_TRUE(begun);
  library::History row = begun->history;
  std::string outcome = R"({"history":)";
  write_history(outcome, row);
  outcome += R"(,"error":null})";
  ASSERT_TRUE(dispatch_action(with("finished", "", "s1", outcome), f.ctx));
  EXPECT_TRUE(f.ctx.sessions.empty());
  EXPECT_EQ(*f.ports.closed, 1);
  auto s = f.state();
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].history_id, row.history_id);
  EXPECT_EQ(s.status, kSessionEndedText);
  EXPECT_EQ(f.ctx.local.comment_sessions.at(row.history_id), "s1");
}

TEST(OutgoingTest, FinishedEdgeCases) {
  ControllerFixture f;
  const auto revision = f.state().revision;
  ASSERT_TRUE(dispatch_action(with("finished", "", "unknown", "{}"), f.ctx));
  EXPECT_EQ(f.state().revision, revision);

  ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
  auto bad = dispatch_action(with("finished", "", "s1", "not json"), f.ctx);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(f.ctx.sessions.empty());

  ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
  ASSERT_TRUE(dispatch_action(with("finished", "", "s2", R"({"history":null,"error":"Host went away"})"), f.ctx));
  EXPECT_EQ(f.state().status, "Host went away");
  EXPECT_TRUE(f.state().pending.empty());
}

TEST(OutgoingTest, FailedShowsTextOrQueuesInterruptedRows) {
  ControllerFixture f;
  ASSERT_TRUE(dispatch_action(with("failed", "", "", "Social login timed out"), f.ctx));
  EXPECT_EQ(f.state().status, "Social login timed out");

  f.unix = sqlite::now_seconds();
  ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
  auto id = connections::parse_device_id("123456789");
  {
    // A row whose worker died: its lease is released when the record goes.
    auto begun = sqlite::begin_history(f.ctx.local.store, *id, library::SessionDirection::Outgoing, "", "");
    ASSERT_TRUE(begun);
  }
  ASSERT_TRUE(dispatch_action(with("failed", "", "s1", "Connection failed. Please try again."), f.ctx));
  auto s = f.state();
  ASSERT_EQ(s.pending.size(), 1u);
  EXPECT_EQ(s.pending[0].status, library::HistoryStatus::Interrupted);
  EXPECT_EQ(s.status, kSessionEndedText);
}

TEST(OutgoingTest, DisconnectPendingAndOpen) {
  ControllerFixture f;
  ASSERT_TRUE(dispatch_action(with("connect", "123456789"), f.ctx));
  ASSERT_TRUE(dispatch_action(with("connect", "222222222"), f.ctx));
  ASSERT_TRUE(dispatch_action(with("connection_status", "222222222", "s2", status_json("s2", "CONNECTION_ACCEPTED")), f.ctx));

  ASSERT_TRUE(dispatch_action(with("disconnect_session", "", "s1"), f.ctx));
  EXPECT_FALSE(f.ctx.sessions.contains("s1"));
  EXPECT_EQ(f.ports.calls.back(), "cancel_pending_request s1");

  ASSERT_TRUE(dispatch_action(with("disconnect_session", "", "s2"), f.ctx));
  ASSERT_TRUE(f.ctx.sessions.contains("s2"));
  EXPECT_EQ(f.ctx.sessions["s2"].status, "Disconnecting");
  EXPECT_EQ(f.ctx.sessions["s2"].input, nullptr);
  EXPECT_EQ(*f.ports.closed, 1);
  // "connected" never revives a session being stopped.
  ASSERT_TRUE(dispatch_action(with("connected", "", "s2"), f.ctx));
  EXPECT_EQ(f.ctx.sessions["s2"].status, "Disconnecting");
  EXPECT_EQ(f.state().status, "Disconnecting the selected session…");
}

}  // namespace
}  // namespace telvo::launcher
