// Launcher cores run in the test process, as the two-launcher tests drive
// them: each with its own data folder and controller thread, fed the
// actions that its page would post, and signed in with the service
// double's one-time code.
//
//   Launcher ann(dir / "ann", TELVO_CLI_PATH);
//   const std::string ann_id = sign_in(ann, service, "Ann Example", "ann@example.com");
//   ann.post(action);
//   ann.wait_for([](const LauncherState& s) { return s.status == "..."; });
#pragma once

#include "client_cli/launcher/action.h"
#include "client_cli/launcher/state.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace telvo::testing {
class BrokeringDouble;
}

namespace telvo::launcher::two_launchers {

inline constexpr auto kLimit = std::chrono::seconds(90);

// The digits of a formatted Remote ID ("123 456 789" -> "123456789").
std::string digits(std::string_view formatted);

struct Launcher {
  // `program`: what the launcher starts for its worker roles and
  // presentation children.
  Launcher(const std::filesystem::path& dir, const std::filesystem::path& program);

  LauncherState state() const;
  // Polls the state until `ready` holds (kLimit at most).
  bool wait_for(const std::function<bool(const LauncherState&)>& ready) const;
  void post(Action a);

  std::filesystem::path data_dir;
  ActionSender sender;
  std::shared_ptr<SharedState> shared;
};

// Signs in with the one-time code the double issued; the Remote ID once
// the launcher has registered.
std::string sign_in(Launcher& launcher, testing::BrokeringDouble& service, const std::string& name,
                    const std::string& email);

}  // namespace telvo::launcher::two_launchers
