#include "client_cli/activity/tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace telvo::activity {
namespace {

constexpr std::int64_t W0 = 1'700'000'000'000;  // wall time at monotonic 0
constexpr std::uint64_t MIN = 60'000;

// Drives a tracker with wall = W0 + monotonic (+ a shift for clock steps).
struct Driver {
  ActivityTracker t{"00000000000000ab"};
  std::optional<std::uint64_t> input;

  void open(const std::string& id, std::uint64_t m) { t.open_session(id, "123-456-789", "Office", m, W0 + m); }
  void close(const std::string& id, std::int64_t wall_offset, std::string_view reason = "finished") {
    t.close_session(id, reason, W0 + wall_offset);
  }
  void tick(std::uint64_t m, bool locked = false, std::int64_t wall_shift = 0) {
    t.tick(m, W0 + static_cast<std::int64_t>(m) + wall_shift, locked, input.has_value(), input.value_or(0));
  }
  void key(std::uint64_t m) { input = m; }
  // Ticks every second from `from` to `to` inclusive.
  void ticks(std::uint64_t from, std::uint64_t to, bool locked = false) {
    for (std::uint64_t m = from; m <= to; m += 1000) tick(m, locked);
  }
};

// kind, start and end as offsets from W0, reason.
using P = std::tuple<ActivityKind, std::int64_t, std::int64_t, std::string>;
constexpr auto Work = ActivityKind::Working;
constexpr auto Idle = ActivityKind::Idle;

std::vector<P> closed(const ActivityTracker& t) {
  std::vector<P> out;
  for (const Period& p : t.periods) out.emplace_back(p.kind, p.start - W0, p.end.value_or(-1) - W0, p.reason);
  return out;
}

struct Case {
  std::string name;
  std::function<void(Driver&)> run;
  std::vector<P> periods;
  ActivityState state;
  std::optional<std::pair<ActivityKind, std::int64_t>> open_period;  // kind, start offset
};

class TrackerSeries : public ::testing::TestWithParam<Case> {};

TEST_P(TrackerSeries, RecordsAndState) {
  const Case& c = GetParam();
  Driver d;
  c.run(d);
  EXPECT_EQ(closed(d.t), c.periods);
  EXPECT_EQ(d.t.state, c.state);
  if (c.open_period) {
    ASSERT_TRUE(d.t.current_period.has_value());
    EXPECT_EQ(d.t.current_period->kind, c.open_period->first);
    EXPECT_EQ(d.t.current_period->start - W0, c.open_period->second);
    EXPECT_FALSE(d.t.current_period->end.has_value());
    EXPECT_EQ(d.t.current_period->reason, "");
  } else {
    EXPECT_FALSE(d.t.current_period.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tracker, TrackerSeries,
    ::testing::Values(
        Case{"NoSessionRecordsNothing",
             [](Driver& d) {
               d.key(500);
               d.ticks(1000, 5000);
               d.key(6000);
               d.ticks(6000, 9000);
             },
             {}, ActivityState::None, std::nullopt},
        Case{"FirstTickOpensWorkingAndRestartsIdleClock",
             [](Driver& d) {
               d.open("s", 500);
               d.tick(1000);
             },
             {}, ActivityState::Working, std::pair{Work, 1000}},
        // No input at all: at the threshold the working period would close
        // at its own start, so it is dropped; idle starts at the first tick.
        Case{"NoInputWorkingPeriodDroppedIdleFollows",
             [](Driver& d) {
               d.open("s", 500);
               d.ticks(1000, 1000 + 10 * MIN);
             },
             {}, ActivityState::Idle, std::pair{Idle, 1000}},
        Case{"OneSecondBeforeThresholdStillWorking",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.key(5000);
               d.ticks(5000, 5000 + 10 * MIN - 1000);
               d.tick(5000 + 10 * MIN - 1);
             },
             {}, ActivityState::Working, std::pair{Work, 1000}},
        Case{"TenMinutesWithoutInputBackDatesIdleToLastInput",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.key(5000);
               d.ticks(5000, 5000 + 10 * MIN + 2000);
             },
             {P{Work, 1000, 5000, "idle"}}, ActivityState::Idle, std::pair{Idle, 5000}},
        Case{"InputAfterIdleClosesIdleAtTheInput",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.key(5000);
               d.ticks(5000, 700'000);
               d.key(700'500);
               d.tick(701'000);
             },
             {P{Work, 1000, 5000, "idle"}, P{Idle, 5000, 700'500, "input"}}, ActivityState::Working,
             std::pair{Work, 700'500}},
        // Input that happened before the idle period began moves to its
        // start; the idle period would then have no length and is dropped.
        Case{"InputBeforeIdleStartMovesToStartAndZeroPeriodDropped",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.tick(2000, true);
               d.key(1500);
               d.tick(3000);
             },
             {P{Work, 1000, 2000, "locked"}}, ActivityState::Working, std::pair{Work, 2000}},
        Case{"GapOf30001MsIsSleep",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.key(1500);
               d.tick(2000);
               d.tick(32'001);
             },
             {P{Work, 1000, 2000, "sleep"}}, ActivityState::Working, std::pair{Work, 32'001}},
        Case{"GapOfExactly30000MsIsNoSleep",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.key(1500);
               d.tick(2000);
               d.tick(32'000);
             },
             {}, ActivityState::Working, std::pair{Work, 1000}},
        Case{"WallStepOfMoreThan30000MsIsSleep",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.tick(2000);
               d.tick(3000, false, 30'001);
             },
             {P{Work, 1000, 2000, "sleep"}}, ActivityState::Working, std::pair{Work, 33'001}},
        Case{"WallStepOfExactly30000MsIsNoSleep",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.tick(2000);
               d.tick(3000, false, -30'000);
             },
             {}, ActivityState::Working, std::pair{Work, 1000}},
        Case{"LockDuringWorkClosesLockedAndOpensIdle",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.tick(5000, true);
             },
             {P{Work, 1000, 5000, "locked"}}, ActivityState::Locked, std::pair{Idle, 5000}},
        Case{"LockDuringIdleKeepsIdleThenTypingClosesItInput",
             [](Driver& d) {
               d.open("s", 0);
               d.tick(1000);
               d.key(2000);
               d.ticks(2000, 2000 + 10 * MIN);
               d.tick(2000 + 10 * MIN + 1000, true);
               d.tick(2000 + 10 * MIN + 2000, true);
               d.key(2000 + 10 * MIN + 2500);
               d.tick(2000 + 10 * MIN + 3000);
             },
             {P{Work, 1000, 2000, "idle"}, P{Idle, 2000, 2000 + 10 * MIN + 2500, "input"}},
             ActivityState::Working, std::pair{Work, 2000 + 10 * MIN + 2500}},
        Case{"LastSessionClosingEndsPeriodDisconnectAtItsEnd",
             [](Driver& d) {
               d.open("a", 0);
               d.open("b", 100);
               d.tick(1000);
               d.close("a", 3000);
               d.close("b", 4500);
             },
             {P{Work, 1000, 4500, "disconnect"}}, ActivityState::None, std::nullopt}));

TEST(Tracker, SessionsCloseWithReasonAndNeverBeforeTheirStart) {
  Driver d;
  d.open("b-session", 10'000);
  d.open("a-session", 20'000);
  d.close("a-session", 5'000, "failed");  // end before its start
  d.close("b-session", 30'000);
  ASSERT_EQ(d.t.sessions.size(), 2u);
  EXPECT_EQ(d.t.sessions[0].id, "a-session");
  EXPECT_EQ(d.t.sessions[0].start, W0 + 20'000);
  EXPECT_EQ(d.t.sessions[0].end, W0 + 20'000);
  EXPECT_EQ(d.t.sessions[0].reason, "failed");
  EXPECT_EQ(d.t.sessions[1].remote_id, "123-456-789");
  EXPECT_EQ(d.t.sessions[1].remote_name, "Office");
  EXPECT_EQ(d.t.sessions[1].end, W0 + 30'000);
  EXPECT_TRUE(d.t.queue_changed);
  EXPECT_TRUE(d.t.open_sessions.empty());
}

TEST(Tracker, ReopeningAnOpenSessionReplacesItWithoutATrace) {
  Driver d;
  d.open("s", 0);
  d.t.open_session("s", "987-654-321", "Lab", 5000, W0 + 5000);
  d.close("s", 9000);
  ASSERT_EQ(d.t.sessions.size(), 1u);
  EXPECT_EQ(d.t.sessions[0].remote_name, "Lab");
  EXPECT_EQ(d.t.sessions[0].start, W0 + 5000);
}

TEST(Tracker, IdsCarryTheBootIdAndOneCounter) {
  Driver d;
  d.t.local_mode = true;
  d.key(1500);
  d.tick(2000);  // own-PC session, then a working period
  ASSERT_TRUE(d.t.local_session_id.has_value());
  EXPECT_EQ(*d.t.local_session_id, "00000000000000ab-local-1");
  ASSERT_TRUE(d.t.current_period.has_value());
  EXPECT_EQ(d.t.current_period->id, "00000000000000ab-2");
}

TEST(Tracker, OwnPcSessionOpensAtTheInput) {
  Driver d;
  d.t.local_mode = true;
  d.ticks(1000, 3000);
  EXPECT_TRUE(d.t.open_sessions.empty());  // no input yet
  d.tick(3000, true);
  d.key(3500);
  d.tick(4000, true);
  EXPECT_TRUE(d.t.open_sessions.empty());  // locked
  d.tick(5000);
  ASSERT_EQ(d.t.open_sessions.size(), 1u);
  const Session& own = d.t.open_sessions.begin()->second;
  EXPECT_NE(own.id.find("-local-"), std::string::npos);
  EXPECT_EQ(own.remote_name, "Own PC");
  EXPECT_EQ(own.remote_id, "");
  EXPECT_EQ(own.start, W0 + 3500);
  EXPECT_EQ(d.t.state, ActivityState::Working);
}

struct AwayCase {
  std::uint64_t threshold;
  std::vector<P> periods;
};

class OwnPcAway : public ::testing::TestWithParam<AwayCase> {};

// The own-PC session closes "away" one hour after the last input; a
// working period still open then is first closed "idle" at the last input
// when the threshold is not above one hour.
TEST_P(OwnPcAway, ClosesAnHourAfterTheLastInput) {
  Driver d;
  d.t.local_mode = true;
  d.t.idle_threshold_ms = GetParam().threshold;
  d.key(3500);
  d.tick(4000);
  d.key(10'000);
  d.ticks(10'000, 10'000 + 3'600'000 - 1000);
  ASSERT_EQ(d.t.open_sessions.size(), 1u);
  d.tick(10'000 + 3'600'000);
  EXPECT_TRUE(d.t.open_sessions.empty());
  EXPECT_FALSE(d.t.local_session_id.has_value());
  ASSERT_EQ(d.t.sessions.size(), 1u);
  EXPECT_EQ(d.t.sessions[0].reason, "away");
  EXPECT_EQ(d.t.sessions[0].end, W0 + 10'000 + 3'600'000);
  EXPECT_EQ(closed(d.t), GetParam().periods);
  EXPECT_EQ(d.t.state, ActivityState::None);
}

INSTANTIATE_TEST_SUITE_P(
    Tracker, OwnPcAway,
    ::testing::Values(
        AwayCase{kDefaultIdleThresholdMs, {P{Work, 4000, 10'000, "idle"}, P{Idle, 10'000, 3'610'000, "disconnect"}}},
        AwayCase{3'600'000, {P{Work, 4000, 10'000, "idle"}, P{Idle, 10'000, 3'610'000, "disconnect"}}},
        AwayCase{7'200'000, {P{Work, 4000, 3'610'000, "disconnect"}}}));

TEST(Tracker, LeavingOwnPcModeClosesTheSessionMode) {
  Driver d;
  d.t.local_mode = true;
  d.key(1500);
  d.tick(2000);
  d.tick(3000);
  d.t.leave_local_mode(W0 + 7000);
  EXPECT_FALSE(d.t.local_mode);
  ASSERT_EQ(d.t.sessions.size(), 1u);
  EXPECT_EQ(d.t.sessions[0].reason, "mode");
  EXPECT_EQ(d.t.sessions[0].end, W0 + 7000);
  EXPECT_EQ(closed(d.t), (std::vector<P>{P{Work, 2000, 7000, "disconnect"}}));
  EXPECT_EQ(d.t.state, ActivityState::None);
}

TEST(Tracker, ClockJumpWithSessionOpenRestartsWorkAtThatTick) {
  Driver d;
  d.open("s", 0);
  d.tick(1000);
  d.key(1500);
  d.tick(2000);
  d.tick(2000 + 45 * MIN);  // slept
  EXPECT_EQ(closed(d.t), (std::vector<P>{P{Work, 1000, 2000, "sleep"}}));
  EXPECT_EQ(d.t.state, ActivityState::Working);
  EXPECT_EQ(d.t.last_input_monotonic, 2000 + 45 * MIN);
  EXPECT_EQ(d.t.last_input_wall, W0 + 2000 + 45 * static_cast<std::int64_t>(MIN));
}

TEST(Tracker, AppendingToAFullListDropsTheOldest) {
  Queue q;
  for (int i = 0; i < 20000; ++i) q.periods.push_back(Period{"p" + std::to_string(i), Idle, i, i + 1, "input"});
  ActivityTracker t("00000000000000ab", std::move(q));
  t.open_session("s", "", "", 0, W0);
  t.tick(1000, W0 + 1000, false, false, 0);
  t.close_session("s", "finished", W0 + 2000);
  ASSERT_EQ(t.periods.size(), 20000u);
  EXPECT_EQ(t.periods.front().id, "p1");
  EXPECT_EQ(t.periods.back().reason, "disconnect");
}

TEST(Tracker, ALoadedOversizedListShrinksOneRecordPerAppend) {
  Queue q;
  for (int i = 0; i < 20005; ++i) q.periods.push_back(Period{"p" + std::to_string(i), Idle, i, i + 1, "input"});
  ActivityTracker t("00000000000000ab", std::move(q));
  EXPECT_EQ(t.periods.size(), 20005u);
  t.open_session("s", "", "", 0, W0);
  t.tick(1000, W0 + 1000, false, false, 0);
  t.close_session("s", "finished", W0 + 2000);
  EXPECT_EQ(t.periods.size(), 20005u);
  EXPECT_EQ(t.periods.front().id, "p1");
}

TEST(Tracker, ResetDropsQueueAndOpenPeriodButKeepsMeasuring) {
  Driver d;
  d.open("s", 0);
  d.tick(1000);
  d.tick(2000, true);
  d.t.queue_changed = false;
  d.t.reset();
  EXPECT_TRUE(d.t.periods.empty());
  EXPECT_FALSE(d.t.current_period.has_value());
  EXPECT_TRUE(d.t.queue_changed);
  EXPECT_EQ(d.t.open_sessions.size(), 1u);
  d.tick(3000);
  ASSERT_TRUE(d.t.current_period.has_value());
  EXPECT_EQ(d.t.current_period->start, W0 + 3000);

  ActivityTracker empty("00000000000000ab");
  empty.reset();
  EXPECT_FALSE(empty.queue_changed);
}

TEST(Tracker, PendingItemsCarryAtMost400And50ClosedThenTheOpenOnes) {
  Queue q;
  for (int i = 0; i < 450; ++i) q.periods.push_back(Period{"p" + std::to_string(i), Work, i, i + 1, "idle"});
  for (int i = 0; i < 60; ++i) q.sessions.push_back(Session{"s" + std::to_string(i), "", "", i, i + 1, "finished"});
  ActivityTracker t("00000000000000ab", std::move(q));
  t.open_session("zz", "", "", 0, W0);
  t.open_session("aa", "", "", 0, W0);
  t.tick(1000, W0 + 1000, false, false, 0);
  PendingItems items = t.pending_items();
  EXPECT_EQ(items.periods.size(), 401u);
  EXPECT_EQ(items.closed_periods, 400u);
  EXPECT_EQ(items.periods[399].id, "p399");
  EXPECT_FALSE(items.periods.back().end.has_value());
  EXPECT_EQ(items.sessions.size(), 52u);
  EXPECT_EQ(items.closed_sessions, 50u);
  EXPECT_EQ(items.sessions[50].id, "aa");
  EXPECT_EQ(items.sessions[51].id, "zz");
}

// Delivered records leave the queue by identity: records dropped by a reset
// or by the list limit while the request was out, and records closed since,
// are not mistaken for them.
TEST(Tracker, RemoveDeliveredTakesExactlyTheSentRecords) {
  auto period = [](int i) { return Period{"p" + std::to_string(i), Work, i, i + 1, "idle"}; };
  struct RemovalCase {
    std::string name;
    std::function<void(ActivityTracker&)> in_flight;
    std::vector<std::string> left;
  };
  std::vector<RemovalCase> cases = {
      {"nothing changed", [](ActivityTracker&) {}, {"p3"}},
      {"one closed meanwhile", [&](ActivityTracker& t) { t.periods.push_back(period(9)); }, {"p3", "p9"}},
      {"reset then new records",
       [&](ActivityTracker& t) {
         t.reset();
         t.periods.push_back(period(10));
         t.periods.push_back(period(11));
       },
       {"p10", "p11"}},
      {"oldest dropped by the limit",
       [&](ActivityTracker& t) {
         t.periods.erase(t.periods.begin());
         t.periods.push_back(period(12));
       },
       {"p3", "p12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue q;
    for (int i = 0; i < 4; ++i) q.periods.push_back(period(i));
    ActivityTracker t("00000000000000ab", std::move(q));
    std::vector<Period> sent(t.periods.begin(), t.periods.begin() + 3);  // p0, p1, p2
    c.in_flight(t);
    t.remove_delivered(sent, {});
    std::vector<std::string> left;
    for (const auto& p : t.periods) left.push_back(p.id);
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace
}  // namespace telvo::activity
