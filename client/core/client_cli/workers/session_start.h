// The launcher's side of starting a session worker: the viewer's title,
// the request built from an accepted connection, and the child started
// with its request line written.
#pragma once

#include "client_cli/workers/records.h"
#include "client_cli/workers/spawn.h"
#include "connections/records/records.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvo::launcher {

// "<name> (123-456-789)": the saved device's display name without the
// blanks around it, or "Remote computer" when the ID is not saved or the
// name is blank.
std::string viewer_label(std::span<const library::SavedDevice> devices, std::string_view remote_id);

// The request of an accepted connection; `ticket` is the relay ticket made
// for the status's session when its relay flag is set.
WorkerRequest session_worker_request(const std::filesystem::path& root, std::string_view remote_id,
                                     const signaling::ConnectionStatus& status,
                                     std::optional<signaling::RelayCredentials> ticket,
                                     std::string_view account_name, std::string_view account_email);

// Starts `program` in the role session-worker with the viewer label and the
// Host's platform in its environment and writes the request line. When the
// line cannot be written the child is killed and waited for.
common::Result<WorkerChild> start_session_worker(const std::filesystem::path& program, const WorkerRequest& request,
                                                 const std::string& label, const std::string& platform);

}  // namespace telvo::launcher
