// Child processes that start one operation at the same moment.
#pragma once

#include <functional>
#include <vector>

namespace telvo::testing {

// Runs `body` in `n` child processes that start together; returns their
// exit codes (0 when `body` returned true, 1 when false, 128 + the signal
// when a child was killed).
std::vector<int> race(int n, const std::function<bool()>& body);

}  // namespace telvo::testing
