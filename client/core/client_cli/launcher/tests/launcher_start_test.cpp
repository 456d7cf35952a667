#include "client_cli/launcher/launcher_start.h"

#include "client_cli/launcher/messages.h"
#include "service/signaling_double/signaling_double.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

}  // namespace
}  // namespace telvo::launcher
