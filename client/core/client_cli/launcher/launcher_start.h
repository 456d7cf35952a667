// The launcher's state, its action channel and its controller thread.
//
//   auto [sender, state] = new_state(data_dir);
//   // hand both to the launcher window; the controller runs for the life of
//   // the process
#pragma once

#include "client_cli/launcher/action.h"
#include "client_cli/launcher/state.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace telvo::launcher {

// The program whose worker roles the launcher starts: this one.
inline constexpr const char* kSelfProgram = "/proc/self/exe";

// The initial state ("Loading local connections…"), the channel of 64, and
// the controller thread (detached) with the second sender, the receiver,
// the data folder and the second state handle. The session and host
// workers are `program` in those roles.
std::pair<ActionSender, std::shared_ptr<SharedState>> new_state(const std::filesystem::path& data_dir,
                                                                const std::filesystem::path& program = kSelfProgram);

// The controller thread's body: opens the service client, loads the local
// data, then loops until no sender is left.
void run_controller(ActionSender sender, ActionReceiver receiver, std::filesystem::path data_dir,
                    std::shared_ptr<SharedState> state, std::filesystem::path program = kSelfProgram);

}  // namespace telvo::launcher
