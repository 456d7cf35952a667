#include "client_cli/launcher/launcher_start.h"

#include "client_cli/launcher/controller.h"
#include "client_cli/launcher/messages.h"
#include "client_cli/launcher/tests/support/periodic_cases.h"
#include "service/signaling_double/signaling_double.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace telvo::launcher {
namespace {

// Polls the shared state until `ready` holds or a generous deadline passes.
bool wait_for(SharedState& shared, const std::function<bool(const LauncherState&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(snapshot_state(shared))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LauncherStartTest, ControllerThreadLoadsTheLibraryAndRunsPageActions) {
  // The online service is a double that knows no request: every periodic
  // call fails and is dropped.
  telvo::testing::SignalingDouble service(telvo::testing::SignalingDouble::Transport::Http);
  const char* old = std::getenv("TELVO_SIGNALING_URL");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TELVO_SIGNALING_URL", service.origin().c_str(), 1);
  telvo::testing::TempDir dir;
  auto [sender, shared] = new_state(dir.path());
  EXPECT_TRUE(wait_for(*shared, [](const LauncherState& s) { return s.status == "Ready"; }))
      << snapshot_state(*shared).status;
  auto s = snapshot_state(*shared);
  EXPECT_EQ(s.identity, kAcquiringId);
  EXPECT_FALSE(s.authenticated);
  EXPECT_EQ(s.session_limit, 4u);

  Action connect;
  connect.action = "connect";
  connect.id = "123456789";
  send_action(sender, *shared, connect);
  const std::string expected = action_error_message("connect", "Sign in to start a remote connection");
  EXPECT_TRUE(wait_for(*shared, [&](const LauncherState& st) { return st.status == expected; }))
      << snapshot_state(*shared).status;
  if (saved) {
    ::setenv("TELVO_SIGNALING_URL", saved->c_str(), 1);
  } else {
    ::unsetenv("TELVO_SIGNALING_URL");
  }
}

// A monotonic clock the test moves; it counts how often it was read since
// it was last moved (the controller reads it several times in every pass).
struct TestClock {
  std::atomic<std::int64_t> ms{1'000'000};
  std::atomic<int> reads{0};
  std::chrono::steady_clock::time_point now() {
    const auto t = std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
    ++reads;
    return t;
  }
  void advance(std::chrono::seconds by) {
    ms += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
    reads = 0;
  }
  // Whole passes of the controller have run since the clock last moved.
  bool passes_ran() {
    return telvo::testing::wait_until([&] { return reads.load() >= 16; });
  }
};

TEST(LauncherStartTest, ServiceClientUnreadableAtStartIsOpenedAgainEvery30Seconds) {
  telvo::testing::SignalingDouble service(telvo::testing::SignalingDouble::Transport::Http);
  service.set_cases(testing_support::periodic_cases(50));
  telvo::testing::ScopedEnv url("TELVO_SIGNALING_URL", service.origin());
  telvo::testing::TempDir dir;
  {
    // Bob signed in during an earlier run.
    auto stored = signaling::open_client(dir.path());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    stored->auth_session = "s-1";
    stored->user = signaling::AccountUser{"u-2", "Bob Stone", "bob@example.com", "otp"};
    ASSERT_TRUE(signaling::save_state(*stored).has_value());
  }

  // The controller thread outlives the test: what it uses is shared.
  auto clock = std::make_shared<TestClock>();
  auto busy = std::make_shared<std::atomic<bool>>(true);
  auto opens = std::make_shared<std::atomic<int>>(0);
  ControllerSeams seams;
  seams.steady_now = [clock] { return clock->now(); };
  seams.open_client = [busy, opens](const std::filesystem::path& d) -> signaling::Result<signaling::SignalingClient> {
    ++*opens;
    if (*busy) return signaling::fail("database is locked");
    return signaling::open_client(d);
  };
  auto [sender, shared] = new_state(dir.path(), kSelfProgram, seams);
  EXPECT_TRUE(wait_for(*shared, [](const LauncherState& s) {
    return s.status == "Ready" && s.api_status == kUnavailableText;
  })) << snapshot_state(*shared).status << " / " << snapshot_state(*shared).api_status;
  EXPECT_EQ(opens->load(), 1);
  EXPECT_FALSE(snapshot_state(*shared).authenticated) << "no sign-in form for a sign-in that cannot work";

  // Not again before 30 s have passed since the failed attempt.
  clock->advance(std::chrono::seconds(29));
  ASSERT_TRUE(clock->passes_ran());
  EXPECT_EQ(opens->load(), 1);
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(telvo::testing::wait_until([&] { return opens->load() == 2; })) << opens->load();
  // Still busy: still waiting, and the next try 30 s after this one.
  ASSERT_TRUE(clock->passes_ran());
  EXPECT_EQ(snapshot_state(*shared).api_status, kUnavailableText);
  *busy = false;
  clock->advance(std::chrono::seconds(29));
  ASSERT_TRUE(clock->passes_ran());
  EXPECT_EQ(opens->load(), 2);

  // The database answers again: Bob is signed in and the service is used.
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(wait_for(*shared, [](const LauncherState& s) {
    return s.authenticated && s.account_name == "Bob Stone" && s.api_status == "Ready" && s.identity != kAcquiringId;
  })) << snapshot_state(*shared).api_status << " / " << snapshot_state(*shared).identity;
  EXPECT_EQ(opens->load(), 3);
  const auto requests = service.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const telvo::testing::RecordedRequest& r) { return r.target == "/api/devices/register"; }));
}

}  // namespace
}  // namespace telvo::launcher
