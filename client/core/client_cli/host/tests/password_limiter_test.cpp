#include "client_cli/host/password.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace telvo::lib {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// A limiter on a clock that the test moves.
struct FakeClock {
  steady_clock::time_point now = steady_clock::time_point{} + 1000h;
  AttemptLimiter limiter{[this] { return now; }};
  void advance(steady_clock::duration d) { now += d; }
};

constexpr std::string_view kIp = "192.0.2.7";

TEST(AttemptLimiter, ThreeFailuresLockUntilThirtySecondsAfterTheLast) {
  FakeClock clock;
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  record_failure(clock.limiter, kIp);
  record_failure(clock.limiter, kIp);
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  record_failure(clock.limiter, kIp);
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 30u);
  EXPECT_FALSE(check_lockout(clock.limiter, "192.0.2.8"));

  const std::vector<std::pair<steady_clock::duration, std::uint64_t>> table = {
      {300ms, 29}, {29600ms, 1}, {29999ms, 1}, {20s, 10}};
  for (auto [after, left] : table) {
    FakeClock c;
    for (int i = 0; i < 3; ++i) record_failure(c.limiter, kIp);
    c.advance(after);
    EXPECT_EQ(check_lockout(c.limiter, kIp), left) << after.count();
  }

  clock.advance(30s);
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  EXPECT_EQ(clock.limiter.tracked(), 0u);
  // After the reset three new failures are needed.
  record_failure(clock.limiter, kIp);
  record_failure(clock.limiter, kIp);
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  record_failure(clock.limiter, kIp);
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 30u);
}

TEST(AttemptLimiter, EarlierFailuresCountTowardsTheLock) {
  FakeClock clock;
  record_failure(clock.limiter, kIp);
  clock.advance(1s);
  record_failure(clock.limiter, kIp);
  clock.advance(25s);
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  record_failure(clock.limiter, kIp);
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 30u);
  // A further failure while locked restarts the thirty seconds.
  clock.advance(20s);
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 10u);
  record_failure(clock.limiter, kIp);
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 30u);
}

TEST(AttemptLimiter, FailuresThirtySecondsOldAreForgotten) {
  FakeClock clock;
  record_failure(clock.limiter, kIp);
  record_failure(clock.limiter, kIp);
  clock.advance(30s);
  record_failure(clock.limiter, kIp);
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  EXPECT_EQ(clock.limiter.tracked(), 1u);
}

TEST(AttemptLimiter, SuccessClearsAndTheClockNeverRunsBackwards) {
  FakeClock clock;
  record_failure(clock.limiter, kIp);
  record_failure(clock.limiter, kIp);
  clear_failures(clock.limiter, kIp);
  EXPECT_EQ(clock.limiter.tracked(), 0u);
  record_failure(clock.limiter, kIp);
  record_failure(clock.limiter, kIp);
  EXPECT_FALSE(check_lockout(clock.limiter, kIp));
  record_failure(clock.limiter, kIp);
  clock.advance(-5s);
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 30u);
}

TEST(AttemptLimiter, TableOfManyAddressesShrinksOnceTheirFailuresAgeOut) {
  FakeClock clock;
  for (int i = 0; i < 1000; ++i) record_failure(clock.limiter, "10.0.0." + std::to_string(i));
  EXPECT_EQ(clock.limiter.tracked(), 1000u);
  clock.advance(31s);
  for (int i = 0; i < 100; ++i) record_failure(clock.limiter, "10.1.0." + std::to_string(i));
  EXPECT_LE(clock.limiter.tracked(), 100u);
  EXPECT_GE(clock.limiter.tracked(), 24u);
}

TEST(AttemptLimiter, LockedClientCostsNoVerification) {
  FakeClock clock;
  int calls = 0;
  auto wrong = [&] { ++calls; return false; };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(verify_attempt(clock.limiter, kIp, wrong).verdict, AttemptOutcome::Verdict::Rejected);
  }
  auto locked = verify_attempt(clock.limiter, kIp, [&] { ++calls; return true; });
  EXPECT_EQ(locked.verdict, AttemptOutcome::Verdict::LockedOut);
  EXPECT_EQ(locked.locked_seconds, 30u);
  EXPECT_EQ(calls, 3);
  clock.advance(30s);
  EXPECT_EQ(verify_attempt(clock.limiter, kIp, [] { return true; }).verdict, AttemptOutcome::Verdict::Accepted);
  EXPECT_EQ(clock.limiter.tracked(), 0u);
}

TEST(AttemptLimiter, VerificationThatThrowsCountsAsAFailureAndFreesItsSlot) {
  FakeClock clock;
  for (int i = 0; i < 3; ++i) {
    auto outcome = verify_attempt(clock.limiter, kIp, []() -> bool { throw std::bad_alloc(); });
    EXPECT_EQ(outcome.verdict, AttemptOutcome::Verdict::Rejected);
  }
  EXPECT_EQ(check_lockout(clock.limiter, kIp), 30u);
  clock.advance(30s);
  EXPECT_EQ(verify_attempt(clock.limiter, kIp, [] { return true; }).verdict, AttemptOutcome::Verdict::Accepted);
  EXPECT_EQ(clock.limiter.tracked(), 0u) << "no verification slot was left taken";
}

TEST(AttemptLimiter, FiftyConcurrentWrongGuessesGetAtMostThreeVerifications) {
  PasswordHasher hasher;
  auto phc = hash_password(hasher, "the password");
  ASSERT_TRUE(phc);
  auto limiter = new_attempt_limiter();
  std::atomic<int> verifications{0}, rejected{0}, locked{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto outcome = verify_attempt(*limiter, kIp, [&] {
        ++verifications;
        return verify_password(hasher, "guess " + std::to_string(i), *phc);
      });
      if (outcome.verdict == AttemptOutcome::Verdict::Rejected) ++rejected;
      if (outcome.verdict == AttemptOutcome::Verdict::LockedOut) ++locked;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(verifications.load(), 3);
  EXPECT_EQ(rejected.load(), 3);
  EXPECT_EQ(locked.load(), 47);
  EXPECT_TRUE(check_lockout(*limiter, kIp));
  EXPECT_FALSE(check_lockout(*limiter, "192.0.2.8"));
}

TEST(AttemptLimiter, RightPasswordAmongConcurrentGuessesIsAccepted) {
  auto limiter = new_attempt_limiter();
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  // Two wrong guesses and then the right one, all at once: the right one
  // must never be locked out by guesses that had not yet failed.
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      auto outcome = verify_attempt(*limiter, kIp, [i] {
        std::this_thread::sleep_for(10ms);
        return i == 2;
      });
      if (outcome.verdict == AttemptOutcome::Verdict::Accepted) ++accepted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

}  // namespace
}  // namespace telvo::lib
