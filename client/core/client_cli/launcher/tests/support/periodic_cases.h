// The service double's answers to the launcher's periodic calls for a
// signed-in device: the update check, the registration (Remote ID
// 123456789), the account's devices, incoming requests and presence.
#pragma once

#include "service/signaling_double/signaling_double.h"

#include <vector>

namespace telvo::launcher::testing_support {

// `rounds` answers to each call, in the order of one pass.
std::vector<telvo::testing::SignalingCase> periodic_cases(int rounds);

}  // namespace telvo::launcher::testing_support
