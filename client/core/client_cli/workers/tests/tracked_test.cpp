#include "client_cli/routes/tracked.h"

#include <gtest/gtest.h>

namespace {

using namespace telvo::connection_tracking;
using namespace std::chrono_literals;

TEST(TrackedSession, DurationDropsTheFraction) {
  const struct {
    std::chrono::steady_clock::duration elapsed;
    std::uint64_t seconds;
  } cases[] = {{90700ms, 90}, {999ms, 0}, {1s, 1}, {59999ms, 59}, {-5ms, 0}};
  for (const auto& c : cases) EXPECT_EQ(whole_seconds(c.elapsed), c.seconds);
}

TEST(TrackedSession, OutcomeGivesStatusAndReason) {
  using telvo::library::HistoryStatus;
  const struct {
    SessionOutcome outcome;
    HistoryStatus status;
    const char* reason;
  } cases[] = {{SessionOutcome::Completed, HistoryStatus::Completed, "session_closed"},
               {SessionOutcome::Failed, HistoryStatus::Failed, "session_error"},
               {SessionOutcome::Interrupted, HistoryStatus::Interrupted, "session_interrupted"}};
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_status(c.outcome), c.status);
    EXPECT_EQ(outcome_reason(c.outcome), c.reason);
  }
}

}  // namespace
