// The file engine's status record as JSON, for the file manager's local API.
#pragma once

#include "runtime/files/files.h"

#include <nlohmann/json.hpp>

namespace telvo::files {

// Members in byte order of their keys: "browser_generation", "busy",
// "bytes", "closed", "conflict", "outcome", "paused", "remote" (null or
// {"entries", "error", "path", "truncated"}, each entry {"directory",
// "name", "size"}), "revision", "status", "total".
nlohmann::json state_to_json(const FileState& state);
nlohmann::json state_json(const FileSession& session);

}  // namespace telvo::files
