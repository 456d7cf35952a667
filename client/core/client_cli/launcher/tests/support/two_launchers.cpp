/*
 * Drives launcher cores through two ends: actions go in through the sender, and progress is read
 * from snapshots of the shared state. The constructor gets both from new_state. sign_in builds on
 * post and wait_for, and waits for the effect of each step before it posts the next.
 */
#include "client_cli/launcher/tests/support/two_launchers.h"

#include "client_cli/launcher/launcher_start.h"
#include "service/signaling_double/brokering_double.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace telvo::launcher::two_launchers {

std::string digits(std::string_view formatted) {
  std::string out;
  for (char c : formatted) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

Launcher::Launcher(const std::filesystem::path& dir, const std::filesystem::path& program) : data_dir(dir) {
  auto [s, st] = new_state(data_dir, program);
  sender = std::move(s);
  shared = std::move(st);
}

LauncherState Launcher::state() const { return snapshot_state(*shared); }

bool Launcher::wait_for(const std::function<bool(const LauncherState&)>& ready) const {
  // Each poll tests a fresh snapshot, so ready sees one copy of the state per call.
  return telvo::testing::wait_until([&] { return ready(state()); }, kLimit);
}

void Launcher::post(Action a) { send_action(sender, *shared, std::move(a)); }

std::string sign_in(Launcher& launcher, testing::BrokeringDouble& service, const std::string& name,
                    const std::string& email) {
  EXPECT_TRUE(launcher.wait_for([](const LauncherState& s) { return s.status == "Ready"; }))
      << launcher.state().status;
  Action request;
  request.action = "request_otp";
  request.name = name;
  request.id = email;
  launcher.post(request);
  EXPECT_TRUE(service.wait_for([&](const testing::BrokeringDouble& d) { return d.code_for(email).has_value(); }))
      << launcher.state().status;
  Action verify;
  verify.action = "verify_otp";
  verify.id = email;
  // If no code came, an empty one is posted: the EXPECT above records the failure without ending
  // the function.
  verify.comment = service.code_for(email).value_or("");
  launcher.post(verify);
  EXPECT_TRUE(launcher.wait_for([](const LauncherState& s) {
    // The spaces are dropped before counting, so "123 456 789" passes and an empty identity keeps
    // the wait going.
    return s.authenticated && s.api_status == "Ready" && digits(s.identity).size() == 9;
  })) << launcher.state().status;
  return digits(launcher.state().identity);
}

}  // namespace telvo::launcher::two_launchers
