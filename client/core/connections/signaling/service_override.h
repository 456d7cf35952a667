// The address override of a companion service (reports, presentations):
// an environment variable that must name an https:// address or an http://
// address on this computer.
#pragma once

#include "common/error.h"

#include <optional>
#include <string>

namespace telvo::signaling {

// The trimmed value of `variable` without trailing "/"; nullopt when unset
// or blank; `refusal` when it is neither https:// nor http:// on a loopback
// host (the host is judged on the parsed URL).
common::Result<std::optional<std::string>> service_override(const char* variable, const std::string& refusal);

}  // namespace telvo::signaling
