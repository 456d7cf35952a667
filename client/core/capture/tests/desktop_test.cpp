#include "capture/desktop.h"

#include <gtest/gtest.h>

#include "capture/linux/x11_capturer.h"

namespace telvo::capture {
namespace {

using namespace std::chrono_literals;

TEST(Desktop, NamesCompareWithoutRegardToAsciiCase) {
  EXPECT_TRUE(ascii_iequals("Default", "default"));
  EXPECT_TRUE(ascii_iequals("DEFAULT", "Default"));
  EXPECT_FALSE(ascii_iequals("Default", "Defaul"));
  EXPECT_FALSE(ascii_iequals("Default", "Winlogon"));
  EXPECT_FALSE(ascii_iequals("D\xc9", "d\xe9"));  // only A to Z fold
  EXPECT_TRUE(input_desktop_is("default", true));
  EXPECT_TRUE(input_desktop_is("DeFaUlT", false));
  EXPECT_FALSE(input_desktop_is("Winlogon", true));
}

TEST(LockStateCache, QueriesAtMostOncePerLifetime) {
  int queries = 0;
  SessionLockState answer = SessionLockState::Unlocked;
  LockStateCache cache([&] {
    ++queries;
    return answer;
  });
  const auto t0 = LockStateCache::Clock::time_point{} + 1h;
  EXPECT_EQ(cache.get(t0), SessionLockState::Unlocked);
  answer = SessionLockState::Locked;
  EXPECT_EQ(cache.get(t0 + 100ms), SessionLockState::Unlocked);
  EXPECT_EQ(cache.get(t0 + 249ms), SessionLockState::Unlocked);
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(cache.get(t0 + 250ms), SessionLockState::Locked);
  EXPECT_EQ(queries, 2);
  EXPECT_EQ(cache.get(t0 + 350ms), SessionLockState::Locked);
  EXPECT_EQ(queries, 2);
}

TEST(Desktop, LockStateWithAndWithoutALoginSession) {
  EXPECT_EQ(session_lock_state("no-such-session"), SessionLockState::Unknown);
  if (own_session_id()) {
    // Inside a logind session: a real state of that session, never the
    // Windows-only Disconnected.
    EXPECT_NE(own_session_lock_state(), SessionLockState::Disconnected);
    return;
  }
  // Outside any session (CI, services): Unknown, which counts as usable.
  EXPECT_EQ(own_session_lock_state(), SessionLockState::Unknown);
  EXPECT_FALSE(is_remote_session());
  EXPECT_TRUE(default_desktop_usable());
  // The locked-session capturer needs a session.
  auto sign_in = X11Capturer::open_sign_in({});
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error(), CaptureError::desktop_unavailable());
}

TEST(Desktop, LockStatesKeepTheirNumbers) {
  EXPECT_EQ(static_cast<int>(SessionLockState::Unknown), 0);
  EXPECT_EQ(static_cast<int>(SessionLockState::Locked), 1);
  EXPECT_EQ(static_cast<int>(SessionLockState::Unlocked), 2);
  EXPECT_EQ(static_cast<int>(SessionLockState::Disconnected), 3);
  EXPECT_EQ(static_cast<int>(SessionLockState::Other), 4);
}

// The replaced query decides at once (the cache is forgotten), each state
// counts as the desktop check says, and an empty query restores the system's.
TEST(Desktop, ReplacedLockStateQueryDecidesTheDesktopCheck) {
  const struct {
    SessionLockState state;
    bool usable;
  } cases[] = {{SessionLockState::Unknown, true},       {SessionLockState::Unlocked, true},
               {SessionLockState::Locked, false},       {SessionLockState::Disconnected, false},
               {SessionLockState::Other, false}};
  const bool system_answer = default_desktop_usable();
  int queries = 0;
  for (const auto& c : cases) {
    set_lock_state_query([&, state = c.state] {
      ++queries;
      return state;
    });
    EXPECT_EQ(default_desktop_usable(), c.usable) << static_cast<int>(c.state);
  }
  EXPECT_EQ(queries, 5);
  set_lock_state_query({});
  EXPECT_EQ(default_desktop_usable(), system_answer);
  EXPECT_EQ(queries, 5);
}

}  // namespace
}  // namespace telvo::capture
