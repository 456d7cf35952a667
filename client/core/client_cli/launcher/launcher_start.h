// The launcher's state, its action channel and its controller thread.
//
//   auto [sender, state] = new_state(data_dir);
//   // hand both to the launcher window; the controller runs for the life of
//   // the process
#pragma once

#include "client_cli/launcher/action.h"
#include "client_cli/launcher/state.h"
#include "connections/signaling/client.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace telvo::launcher {

// The program whose worker roles the launcher starts: this one.
inline constexpr const char* kSelfProgram = "/proc/self/exe";

// What tests put in place of the system's; empty members keep it.
struct ControllerSeams {
  // Opens the service client from the data folder (signaling::open_client).
  std::function<signaling::Result<signaling::SignalingClient>(const std::filesystem::path&)> open_client;
  // The controller's monotonic clock.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// The initial state ("Loading local connections…"), the channel of 64, and
// the controller thread (detached) with the second sender, the receiver,
// the data folder and the second state handle. The session and host
// workers are `program` in those roles.
std::pair<ActionSender, std::shared_ptr<SharedState>> new_state(const std::filesystem::path& data_dir,
                                                                const std::filesystem::path& program = kSelfProgram,
                                                                ControllerSeams seams = {});

// The controller thread's body: opens the service client, loads the local
// data, then loops until no sender is left. A service client that cannot be
// opened is opened again every 30 s until it opens.
void run_controller(ActionSender sender, ActionReceiver receiver, std::filesystem::path data_dir,
                    std::shared_ptr<SharedState> state, std::filesystem::path program = kSelfProgram,
                    ControllerSeams seams = {});

}  // namespace telvo::launcher
