// The presentation service's five HTTP calls, answered from a HubState.
#pragma once

#include "service/hub_double/hub_double.h"
#include "service/hub_double/hub_state.h"

#include <optional>
#include <string>

namespace telvo::testing {

// `user` is the caller, nothing when its session did not match.
HubHttpReply answer_http(HubState& state, const std::optional<HubUser>& user, const HubHttpRecord& request);

// {"error": text}.
std::string error_body(const std::string& text);

}  // namespace telvo::testing
